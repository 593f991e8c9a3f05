/*
 * Turns D-Bus introspection XML into sorted text lines, one per member, so that two interfaces can
 * be compared as string lists. A single streaming pass over the XML serves every query: it gathers
 * the members of one interface, or just the names of the interfaces or child nodes. The comparing
 * path takes one text from a live object and one from the source tree, renders both with the same
 * code and reports the lines found on one side alone. Problems such as malformed XML become lines
 * too, so they surface in the comparison.
 */
#include "interfacexml.h"

#include "testpaths.h"

#include <QDBusMessage>
#include <QFile>
#include <QXmlStreamReader>

namespace InterfaceXml {

QString Member::in() const
{
    // Tests for "not out" so that a signal's arguments, whose direction is empty, count here. A
    // method with ins s and u and an out b gives "su".
    QString signature;
    for (const Arg& arg : args) {
        if (arg.direction != u"out")
            signature += arg.type;
    }
    return signature;
}

QString Member::out() const
{
    QString signature;
    for (const Arg& arg : args) {
        if (arg.direction == u"out")
            signature += arg.type;
    }
    return signature;
}

QString Member::text(bool withAnnotations) const
{
    QString line = kind + QLatin1Char(' ') + name;
    if (kind == u"annotation") {
        // The name already holds "name=value", and an interface's annotation has no annotations of
        // its own to append.
        return line;
    } else if (kind == u"property") {
        line += QLatin1Char(' ') + type + QLatin1Char(' ') + access;
    } else {
        // Qt describes a slot's result first and without a name; neither the order of ins
        // and outs nor names are on the wire, but the names of the ins are what tools show.
        QStringList ins;
        QStringList outs;
        for (const Arg& arg : args) {
            if (arg.direction == u"out") {
                outs << QStringLiteral("out ") + arg.type;
                continue;
            }
            // A signal's argument has no direction and gives "y port"; a method's gives "in s
            // tag".
            QString part = arg.direction.isEmpty() ? arg.type : arg.direction + u' ' + arg.type;
            if (!arg.name.isEmpty())
                part += QLatin1Char(' ') + arg.name;
            ins << part;
        }
        const QStringList parts = ins + outs;
        line += QLatin1Char('(') + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
    }
    if (withAnnotations) {
        for (const QString& annotation : annotations)
            line += QStringLiteral("; ") + annotation;
    }
    return line;
}

namespace {
// Walks the top node: the interface named, or all when empty; counts how often it is found.
QList<Member> _parse(const QString& xml, const QString& interface, int* found,
                     QStringList* interfaceNames, QStringList* childNames)
{
    QList<Member> members;
    QXmlStreamReader reader(xml);
    // Depth 1 is the top node, 2 its interfaces and child nodes, 3 an interface's members, 4 their
    // arguments and annotations. The depth tests keep the interfaces of nested nodes out.
    int depth = 0;
    bool inside = false;
    while (!reader.atEnd()) {
        reader.readNext();
        if (reader.isEndElement()) {
            if (reader.name() == u"interface")
                inside = false;
            // An element written as <arg/> also yields an end event, so each start is balanced.
            --depth;
            continue;
        }
        if (!reader.isStartElement())
            continue;
        ++depth;
        const auto attribute = [&](const char* name) {
            return reader.attributes().value(QLatin1String(name)).toString();
        };
        const QStringView element = reader.name();
        if (element == u"node" && depth == 2) {
            if (childNames)
                *childNames << attribute("name");
        } else if (element == u"interface" && depth == 2) {
            if (interfaceNames)
                *interfaceNames << attribute("name");
            // With an empty name no named interface matches, so interfaces() and children()
            // collect names without building members. An interface that occurs twice adds its
            // members twice and is counted twice.
            inside = attribute("name") == interface;
            if (inside && found)
                ++*found;
        } else if (!inside) {
            // Must come before the member branches: it drops what belongs to other interfaces.
            continue;
        } else if (depth == 3 &&
                   (element == u"method" || element == u"signal" || element == u"property")) {
            Member member;
            member.kind = element.toString();
            member.name = attribute("name");
            member.type = attribute("type");
            member.access = attribute("access");
            members << member;
        } else if (depth == 3 && element == u"annotation") {
            members << Member{QStringLiteral("annotation"),
                              attribute("name") + QLatin1Char('=') + attribute("value"),
                              {},
                              {},
                              {},
                              {}};
        } else if (depth == 4 && element == u"arg" && !members.isEmpty()) {
            // Introspection writes a signal's arguments without a direction; files may say "out".
            const bool signal = members.last().kind == u"signal";
            // Directions are brought to one form, so that a file and a served text that differ
            // just in spelling out the default still compare equal: a method's missing direction
            // becomes "in", a signal's is dropped.
            QString direction = attribute("direction");
            if (signal)
                direction.clear();
            else if (direction.isEmpty())
                direction = QStringLiteral("in");
            members.last().args << Arg{direction, attribute("type"), attribute("name")};
        } else if (depth == 4 && element == u"annotation" && !members.isEmpty()) {
            // Elements arrive in document order, so the last member is the one that encloses this
            // annotation.
            members.last().annotations << attribute("name") + QLatin1Char('=') + attribute("value");
        }
    }
    // An error ends the loop early and leaves a partial list. The -1 replaces the count to tell
    // members(); parse() passes no counter and returns what was read so far.
    if (reader.hasError() && found)
        *found = -1;
    return members;
}
} // namespace

QList<Member> parse(const QString& xml, const QString& interface)
{
    return _parse(xml, interface, nullptr, nullptr, nullptr);
}

QStringList interfaces(const QString& xml)
{
    QStringList names;
    _parse(xml, QString(), nullptr, &names, nullptr);
    return names;
}

QStringList children(const QString& xml)
{
    QStringList names;
    _parse(xml, QString(), nullptr, nullptr, &names);
    return names;
}

QStringList members(const QString& xml, const QString& interface, bool withAnnotations)
{
    int found = 0;
    QStringList lines;
    for (const Member& member : _parse(xml, interface, &found, nullptr, nullptr))
        lines << member.text(withAnnotations);
    lines.sort();
    // Tested first, as -1 is also unequal to 1. The line is added after sorting and so stays last.
    if (found < 0)
        lines << QStringLiteral("interface %1: the text is not well-formed XML").arg(interface);
    else if (found != 1)
        lines << QStringLiteral("interface %1 found %2 times").arg(interface).arg(found);
    return lines;
}

QString described(const QString& interface)
{
    QFile file(
        TestPaths::source(QStringLiteral("interfaces/") + interface + QStringLiteral(".xml")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

QString served(const QDBusConnection& connection, const QString& service, const QString& path)
{
    // Waits up to 5000 ms while events go on being handled, so the caller's slots and timers may
    // run during the call.
    const QDBusMessage reply =
        connection.call(QDBusMessage::createMethodCall(
                            service, path, QStringLiteral("org.freedesktop.DBus.Introspectable"),
                            QStringLiteral("Introspect")),
                        QDBus::BlockWithGui, 5000);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return {};
    return reply.arguments().value(0).toString();
}

QString difference(const QStringList& served, const QStringList& described)
{
    QStringList lines;
    for (const QString& line : served) {
        if (!described.contains(line))
            lines << QStringLiteral("served only: ") + line;
    }
    for (const QString& line : described) {
        if (!served.contains(line))
            lines << QStringLiteral("described only: ") + line;
    }
    // contains() ignores how often a line occurs: a, a against a yields no line above, and the
    // sizes 2 and 1 reveal it.
    if (lines.isEmpty() && served.size() != described.size())
        lines << QStringLiteral("a member is repeated");
    return lines.join(QLatin1Char('\n'));
}

QString missing(const QStringList& served, const QStringList& described)
{
    // One way only: extra or repeated served lines are ignored, unlike in difference().
    QStringList lines;
    for (const QString& line : described) {
        if (!served.contains(line))
            lines << QStringLiteral("described only: ") + line;
    }
    return lines.join(QLatin1Char('\n'));
}

QString compareWithFile(const QString& servedXml, const QString& interface)
{
    const QString file = described(interface);
    // An unreadable file and an empty one both end here, before any comparison.
    if (file.isEmpty())
        return QStringLiteral("no file interfaces/%1.xml").arg(interface);
    return difference(members(servedXml, interface), members(file, interface));
}

} // namespace InterfaceXml
