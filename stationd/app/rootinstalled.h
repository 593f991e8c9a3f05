#pragma once

#include <QCoreApplication>

// The accessor of an object the composition root builds and installs. Code that runs without a
// root (a test of one class) gets one made on first use, which the application object destroys
// as it goes, the last made first; so none outlives main, where a static one would be destroyed
// after the settings it reads.
template <typename T> class RootInstalled {
public:
    static T* installed() { return s_installed; }
    // Not owned; nullptr withdraws it.
    static void install(T* object) { s_installed = object; }

    template <typename Make> static T& installedOrMade(Make make)
    {
        if (!s_installed) {
            s_made = make();
            s_installed = s_made;
            if (QCoreApplication::instance())
                qAddPostRoutine(&_destroyMade);
        }
        return *s_installed;
    }

private:
    static void _destroyMade()
    {
        T* made = s_made;
        s_made = nullptr;
        if (s_installed == made)
            s_installed = nullptr;
        delete made;
    }

    static constinit inline T* s_installed = nullptr;
    static constinit inline T* s_made = nullptr;
};
