#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QStringList>

// One interface of a D-Bus introspection text, to compare what a program serves with its
// description in interfaces/*.xml.
namespace InterfaceXml {

struct Arg {
    QString direction; // "in" or "out"; empty for a signal's arguments
    QString type;
    QString name;
};

struct Member {
    QString kind; // "method", "signal", "property" or "annotation" (of the interface)
    QString name;
    QList<Arg> args;
    QString type;            // a property's
    QString access;          // a property's
    QStringList annotations; // "name=value", in document order

    QString in() const;  // the in-signature of a method, a signal's signature
    QString out() const; // the out-signature of a method
    // "method name(in s tag, out b)", "signal name(y port)", "property name i read",
    // followed by "; annotation=value" for each annotation when asked for. A method's ins come
    // before its outs, and its outs go without names.
    QString text(bool withAnnotations = true) const;
};

// The members of the interface in document order; empty when it is not there.
QList<Member> parse(const QString& xml, const QString& interface);
// The interfaces of the top node and the names of its child nodes.
QStringList interfaces(const QString& xml);
QStringList children(const QString& xml);

// Every member as its text, sorted: Qt writes an object's signals before its methods. A line
// "interface ... found N times" is added unless the interface is there exactly once.
QStringList members(const QString& xml, const QString& interface, bool withAnnotations = true);

// The text of interfaces/<interface>.xml; empty when there is none.
QString described(const QString& interface);
// The introspection text of an object; empty when the call fails.
QString served(const QDBusConnection& connection, const QString& service, const QString& path);

// What differs between two member lists, one line each ("served only: ...",
// "described only: ..."); empty when they are the same.
QString difference(const QStringList& served, const QStringList& described);
// Lines of the description the served interface lacks; empty when it has them all.
QString missing(const QStringList& served, const QStringList& described);

// The served interface against its file: every method, signal and property with its
// signature, argument names, access and annotations. Empty when they match.
QString compareWithFile(const QString& servedXml, const QString& interface);

} // namespace InterfaceXml
