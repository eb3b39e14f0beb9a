// Loads the end-to-end harness library that sits beside this program and runs it.

#include <dlfcn.h>

#include <cstdio>
#include <string>

#include <unistd.h>
#include <climits>

int main (int argc, char** argv)
{
    char self[PATH_MAX] = {};

    if (readlink ("/proc/self/exe", self, sizeof (self) - 1) <= 0)
        return 2;

    auto path = std::string (self);
    path = path.substr (0, path.find_last_of ('/') + 1) + "libvorlune_e2e_harness.so";

    auto* library = dlopen (path.c_str(), RTLD_NOW | RTLD_LOCAL);

    if (library == nullptr)
    {
        std::fprintf (stderr, "%s\n", dlerror());
        return 2;
    }

    using Main = int (*) (int, char**);
    auto run = reinterpret_cast<Main> (dlsym (library, "vorluneHarnessMain"));
    return run != nullptr ? run (argc, argv) : 2;
}
