/*
 * Walks the arguments from index 1, past the program name, skipping words it does not know.
 */
#include "startoptions.h"

StartOptions parseStartOptions(const QStringList& arguments)
{
    StartOptions options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments.at(i);
        if (argument == QLatin1String("--config")) {
            // The path is consumed here, so "--config --dev" makes "--dev" the path and leaves dev
            // false.
            if (i + 1 < arguments.size())
                options.configPath = arguments.at(++i).toStdString();
        } else if (argument == QLatin1String("--dev")) {
            options.dev = true;
        }
    }
    return options;
}
