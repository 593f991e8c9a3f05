#pragma once

#include <QCoreApplication>
#include <QObject>

// The accessor of an object the composition root builds and installs. Code that runs without a
// root (a test of one class) gets one made on first use and owned by the application object, so
// that none outlives main: a static one would be destroyed after the settings it reads.
template <typename T>
class RootInstalled {
public:
    static T* installed() { return s_installed; }
    // Not owned; nullptr withdraws it.
    static void install(T* object) { s_installed = object; }

    template <typename Make>
    static T& installedOrMade(Make make)
    {
        if (!s_installed) {
            T* made = make();
            s_installed = made;
            if (QCoreApplication* application = QCoreApplication::instance()) {
                auto* owner = new QObject(application);
                QObject::connect(owner, &QObject::destroyed, [made] {
                    if (s_installed == made)
                        s_installed = nullptr;
                    delete made;
                });
            }
        }
        return *s_installed;
    }

private:
    static constinit inline T* s_installed = nullptr;
};
