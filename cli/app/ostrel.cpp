#include "ostrel.h"

#include "clibus.h"
#include "commandregister.h"
#include "lineediting.h"
#include "requeststatus.h"
#include "shareddbustypes.h"

#include <QCoreApplication>
#include <QTextStream>

#include <clocale>
#include <cstdio>
#include <histedit.h>
#include <langinfo.h>
#include <unistd.h>

namespace {
constexpr int HistorySize = 100;
const char* const Prompt = "Ostrel> ";

class EditorLine : public LineEditing {
public:
    explicit EditorLine(EditLine* editor)
        : m_editor(editor)
    {}
    void replaceBeforeCursor(int typedLength, const QString& word) override
    {
        if (typedLength > 0)
            el_deletestr(m_editor, typedLength);
        el_insertstr(m_editor, word.toLocal8Bit().constData());
    }

private:
    EditLine* m_editor;
};

char* editorPrompt(EditLine*)
{
    return const_cast<char*>(Prompt);
}

unsigned char editorComplete(EditLine* editor, int)
{
    const LineInfo* line = el_line(editor);
    const QString text = QString::fromLocal8Bit(line->buffer, line->lastchar - line->buffer);
    EditorLine editing(editor);
    Ostrel::instance()->commandRegister()->complete(editing, text);
    return CC_REDISPLAY;
}

// The environment's character types, for the line editor and the display width of table
// cells; a locale without UTF-8 would count every wide character as unprintable.
void useCharacterLocale()
{
    setlocale(LC_CTYPE, "");
    if (qstrcmp(nl_langinfo(CODESET), "UTF-8") != 0)
        setlocale(LC_CTYPE, "C.UTF-8");
}

void writeBanner()
{
    // __DATE__ pads a day below 10 with a blank: "Dec  9 2026".
    const QString date = QString::fromLatin1(__DATE__).simplified();
    QTextStream out(stdout);
    out << "Ostrel Version:" << VT_VERSION << " - " << VT_COMMIT << '\n'
        << "Service command-line tool of the charging station\n"
        << "Build date: " << date << '@' << __TIME__ << '\n'
        << '\n';
}
} // namespace

Ostrel* Ostrel::instance()
{
    static Ostrel* const ostrel = new Ostrel;
    return ostrel;
}

Ostrel::Ostrel()
    : m_register(new CommandRegister(this))
{
    connect(m_register, &CommandRegister::quit, this, &Ostrel::quit2);
}

void Ostrel::addCommand(CliCommand* command)
{
    m_register->addCommand(command);
}

void Ostrel::quit2()
{
    m_running = false;
    emit quit();
}

bool Ostrel::_run(const QStringList& words)
{
    RequestStatus::clear();
    CliBus::beginCommand();
    const bool done = m_register->execute(words);
    if (!done)
        m_register->commandNotFound(words);
    // After what the command could show: who did not answer.
    QTextStream out(stdout);
    const bool peersSilent = CliBus::reportSilentPeers(out);
    return done && !RequestStatus::failed() && !peersSilent;
}

bool Ostrel::runOnce(const QStringList& words)
{
    // No words at all name no command either.
    if (words.isEmpty())
        return false;
    return _run(words);
}

void Ostrel::runInteractive()
{
    History* lines = history_init();
    HistEvent event;
    history(lines, &event, H_SETSIZE, HistorySize);
    Tokenizer* tokenizer = tok_init(nullptr);
    EditLine* editor = el_init("Ostrel", stdin, stdout, stderr);
    el_set(editor, EL_EDITOR, "emacs");
    el_set(editor, EL_SIGNAL, 1);
    el_set(editor, EL_PROMPT_ESC, editorPrompt, '\1');
    el_set(editor, EL_HIST, history, lines);
    el_set(editor, EL_ADDFN, "ed-complete", "Complete argument", editorComplete);
    el_set(editor, EL_BIND, "^I", "ed-complete", nullptr);

    const bool atTerminal = isatty(STDIN_FILENO);
    while (m_running) {
        int count = 0;
        // The editor would write its prompt while the terminal is still in line mode and switch
        // only when it reads: a control-D typed in that gap is the line discipline's, not ours,
        // and is lost. Switch first, so whatever follows the prompt reaches the editor.
        if (atTerminal)
            el_set(editor, EL_PREP_TERM, 1);
        const char* line = el_gets(editor, &count);
        if (!line || count == 0) {
            // End of input at the prompt: the shell's prompt starts on a line of its own.
            if (atTerminal)
                fputs("\n", stdout);
            break;
        }
        if (count == 1)
            continue;
        int argc = 0;
        const char** argv = nullptr;
        const int result = tok_line(tokenizer, el_line(editor), &argc, &argv, nullptr, nullptr);
        if (result < 0) {
            fputs("Internal error\n", stderr);
            tok_reset(tokenizer);
            continue;
        }
        if (result == 1 || result == 2) {
            fputs("Unterminated qoutes\n", stdout);
            fflush(stdout);
            continue;
        }
        // Blanks only, or a lone escaping backslash: like an empty line.
        if (argc > 0) {
            history(lines, &event, H_ENTER, line);
            QStringList words;
            for (int i = 0; i < argc; ++i)
                words << QString::fromLocal8Bit(argv[i]);
            _run(words);
        }
        tok_reset(tokenizer);
        const LineInfo* current = el_line(editor);
        const int held = int(current->cursor - current->buffer);
        if (held > 1)
            el_deletestr(editor, held - 1);
        el_reset(editor);
    }

    el_end(editor);
    tok_end(tokenizer);
    history_end(lines);
}

int runOstrel(int argc, char** argv, void (*registerCommands)(Ostrel*))
{
    QCoreApplication app(argc, argv);
    useCharacterLocale();
    registerSharedDBusTypes();
    QCoreApplication::setApplicationName(QStringLiteral("Ostrel"));
    QCoreApplication::setApplicationVersion(QStringLiteral(VT_VERSION));
    QCoreApplication::setOrganizationDomain(QStringLiteral("vantrel.org"));
    QCoreApplication::setOrganizationName(QStringLiteral("Vantrel"));

    const QStringList arguments = app.arguments().mid(1);
    if (arguments.isEmpty())
        writeBanner();
    Ostrel* ostrel = Ostrel::instance();
    registerCommands(ostrel);
    QObject::connect(ostrel, &Ostrel::quit, &app, &QCoreApplication::quit);

    if (arguments.isEmpty()) {
        ostrel->runInteractive();
        return 0;
    }
    return ostrel->runOnce(arguments) ? 0 : 1;
}
