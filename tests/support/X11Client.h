#pragma once

#include "MessageLoop.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <dlfcn.h>
#include <functional>

namespace vorlune::test
{

/** Lets X protocol errors pass instead of letting Xlib's default handler end the process.

    Hosts install a handler like this; a test program is no standalone application, so
    the framework leaves Xlib's default in place, which exits on the first error. And a
    bare X server, where no window manager has ever run, lacks atoms such as WM_PROTOCOLS
    and WM_STATE that the framework's windows ask for (BadAtom).
*/
class XErrorsIgnored
{
public:
    XErrorsIgnored()
    {
        library = ::dlopen ("libX11.so.6", RTLD_NOW);

        if (library != nullptr)
            if (auto setHandler = (SetHandler) ::dlsym (library, "XSetErrorHandler"))
                previous = setHandler (&ignore);
    }

    ~XErrorsIgnored()
    {
        if (library != nullptr)
        {
            if (auto setHandler = (SetHandler) ::dlsym (library, "XSetErrorHandler"))
                setHandler (previous);

            ::dlclose (library);
        }
    }

    bool isInstalled() const noexcept  { return library != nullptr; }

private:
    using Handler = int (*) (void* display, void* errorEvent);
    using SetHandler = Handler (*) (Handler);

    static int ignore (void*, void*)  { return 0; }

    void* library = nullptr;
    Handler previous = nullptr;

    JUCE_DECLARE_NON_COPYABLE (XErrorsIgnored)
};

/** Closes the framework's connection to the X server (its window system goes with the
    other shutdown objects). Xlib ends the process when the server goes first, so a test
    that stops its server calls this before.
*/
inline void closeDisplayConnection()
{
    juce::DeletedAtShutdown::deleteAll();
}

} // namespace vorlune::test
