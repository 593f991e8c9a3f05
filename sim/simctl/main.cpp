/*
 * Turns one command line into one request over the system bus and reports the outcome as the exit
 * status. main strips the service option, takes the command word and picks a branch by the word
 * and the number of arguments left. Most branches send a call through the control proxy and end in
 * finish, while calls and listeners print what they get, one entry a line. The status is 0 for
 * success, 1 for a failed request and 2 for a command line that fits no branch.
 */
#include "orgvantrelsimcontrolinterface.h"
#include "signallisteners.h"
#include "simnames.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QTextStream>

#include <cstdio>

namespace {

const char* const Usage = R"(usage: simctl [--service NAME] COMMAND
Controls a platform stand-in on the bus in DBUS_SYSTEM_BUS_ADDRESS
(default service: com.orvex.sysmanager).

  calls                               the calls received, one a line, oldest first
  clear                               forget the calls received so far
  set PATH INTERFACE NAME VALUE       change a property (VALUE converted to its type)
  emit PATH INTERFACE SIGNAL [ARG...] send a signal (ARGs converted to its types)
  hang on|off                         stop or resume answering calls and property reads
  answer PATH INTERFACE MEMBER error NAME MESSAGE
                                      the member answers with that error
  answer PATH INTERFACE MEMBER late MS [VALUE...]
                                      the member answers VALUEs after MS milliseconds
  answer PATH INTERFACE MEMBER normal the member answers by itself again
  listeners INTERFACE SIGNAL          the connections listening to that signal of any
                                      sender (one a line), e.g. a reader test waiting for a tag
VALUE is text, or TYPE:TEXT with TYPE one of b, i, u, d, s (answers of a wrong type).
)";

int fail(const QString& message)
{
    QTextStream(stderr) << "simctl: " << message << Qt::endl;
    return 1;
}

// Blocks until the reply or an error arrives, so the process can't exit before the outcome is
// known. A bus error, such as a service that isn't running, becomes a message on stderr and status
// 1.
int finish(QDBusPendingCall call)
{
    call.waitForFinished();
    if (call.isError())
        return fail(call.error().message());
    return 0;
}

// Reads the optional one-letter type prefix: "u:5" gives the unsigned number 5, while "5" and
// "x:5" stay text as they are. The prefix "s:" lets a text start like a typed one, so "s:i:5"
// gives the text "i:5". Number text that doesn't parse gives 0, and for b everything but "true"
// and "1" is false.
QVariant typedValue(const QString& text)
{
    const QString rest = text.mid(2);
    if (text.size() < 2 || text.at(1) != QLatin1Char(':'))
        return text;
    switch (text.at(0).toLatin1()) {
    case 'b':
        return rest == QLatin1String("true") || rest == QLatin1String("1");
    case 'i':
        return rest.toInt();
    case 'u':
        return rest.toUInt();
    case 'd':
        return rest.toDouble();
    case 's':
        return rest;
    default:
        return text;
    }
}

// Needs at least four arguments, which main checks: path, interface, member and kind. Returns the
// exit status of the request, or -1 when the kind and the arguments after it don't fit, in which
// case nothing was sent.
int answer(OrgVantrelSimControlInterface& control, const QStringList& args)
{
    const QString& kind = args[3];
    if (kind == QLatin1String("normal") && args.size() == 4)
        return finish(control.ClearAnswer(args[0], args[1], args[2]));
    if (kind == QLatin1String("error") && args.size() == 6)
        return finish(control.SetAnswer(args[0], args[1], args[2], args[4], args[5], {}, 0));
    bool number = false;
    // The size check keeps args[4] from being read for "normal", which has only four arguments. A
    // delay such as "-5" or "2s" leaves number false and so ends in -1.
    const uint delayMs = args.size() >= 5 ? args[4].toUInt(&number) : 0;
    if (kind == QLatin1String("late") && number) {
        QVariantList values;
        // For "late 500 i:3 ok", args[4] is the delay and the values from index 5 on are the
        // number 3 and the text "ok". With no values the list stays empty.
        for (const QString& value : args.mid(5))
            values << typedValue(value);
        return finish(control.SetAnswer(args[0], args[1], args[2], {}, {}, values, delayMs));
    }
    return -1;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    QString service = QStringLiteral("com.orvex.sysmanager");
    // The option counts only as the first argument and with a name after it; anywhere else it is
    // taken as a command or an operand.
    if (args.size() >= 2 && args.first() == QLatin1String("--service")) {
        service = args.at(1);
        args = args.mid(2);
    }
    if (args.isEmpty() || args.first() == QLatin1String("--help") ||
        args.first() == QLatin1String("-h")) {
        // Help that was asked for goes to stdout with status 0; a missing command is an error, on
        // stderr with status 2.
        std::fputs(Usage, args.isEmpty() ? stderr : stdout);
        return args.isEmpty() ? 2 : 0;
    }

    OrgVantrelSimControlInterface control(service, SimNames::ControlPath,
                                          QDBusConnection::systemBus());
    const QString command = args.takeFirst();
    if (command == QLatin1String("calls") && args.isEmpty()) {
        QDBusPendingReply<QStringList> reply = control.Calls();
        reply.waitForFinished();
        if (reply.isError())
            return fail(reply.error().message());
        QTextStream out(stdout);
        for (const QString& call : reply.value())
            out << call << '\n';
        return 0;
    }
    if (command == QLatin1String("clear") && args.isEmpty())
        return finish(control.ClearCalls());
    // The value is sent as text inside a variant, without the type prefixes that answer
    // understands.
    if (command == QLatin1String("set") && args.size() == 4)
        return finish(control.SetProperty(args[0], args[1], args[2], QDBusVariant(args[3])));
    if (command == QLatin1String("emit") && args.size() >= 3) {
        QVariantList values;
        for (const QString& value : args.mid(3))
            values << value;
        return finish(control.EmitSignal(args[0], args[1], args[2], values));
    }
    if (command == QLatin1String("hang") && args.size() == 1 &&
        (args[0] == QLatin1String("on") || args[0] == QLatin1String("off")))
        return finish(control.SetHung(args[0] == QLatin1String("on")));
    if (command == QLatin1String("listeners") && args.size() == 2) {
        QString error;
        // This asks the bus itself, so the service chosen with --service plays no part here.
        const QStringList names =
            signalListeners(QDBusConnection::systemBus(), args[0], args[1], &error);
        if (!error.isEmpty())
            return fail(error);
        QTextStream out(stdout);
        for (const QString& name : names)
            out << name << '\n';
        return 0;
    }
    if (command == QLatin1String("answer") && args.size() >= 4) {
        const int status = answer(control, args);
        // A negative status means the arguments didn't fit, and control falls through to the usage
        // text.
        if (status >= 0)
            return status;
    }
    std::fputs(Usage, stderr);
    return 2;
}
