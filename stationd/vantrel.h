#pragma once

#include <QObject>
#include <QStringList>

// The application object of the station controller: parent of every long-lived manager.
class Vantrel : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    // Builds and connects the managers from the command line. Configuration errors
    // propagate to the caller.
    int main(const QStringList& arguments);
};
