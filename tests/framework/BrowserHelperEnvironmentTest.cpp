// The environment the Linux browser gives its helper process (patched into the
// framework): the host's own, with WebKit's processes allocating through the C library
// and the C library asking for huge pages, a choice already made there left as it is.

#include <juce_gui_extra/juce_gui_extra.h>

#if JUCE_LINUX
#include <gtest/gtest.h>

namespace juce::detail
{
    std::vector<std::string> makeBrowserHelperEnvironment (const char* const* environment);
}

TEST (BrowserHelperEnvironment, AddsTheAllocatorChoicesToTheHostsOwnAndKeepsAnyMadeAlready)
{
    using Environment = std::vector<std::string>;

    struct Case
    {
        const char* what;
        Environment host, helper;
    };

    const Case cases[] {
        { "none at all", {}, { "Malloc=1", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1" } },
        { "the host's variables, in their order",
          { "PATH=/usr/bin", "DISPLAY=:7", "EMPTY=" },
          { "PATH=/usr/bin", "DISPLAY=:7", "EMPTY=", "Malloc=1", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1" } },
        { "other tunables",
          { "GLIBC_TUNABLES=glibc.malloc.check=3", "HOME=/root" },
          { "HOME=/root", "Malloc=1", "GLIBC_TUNABLES=glibc.malloc.check=3:glibc.malloc.hugetlb=1" } },
        { "empty tunables", { "GLIBC_TUNABLES=" }, { "Malloc=1", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1" } },
        { "huge pages chosen already, even against",
          { "GLIBC_TUNABLES=glibc.malloc.hugetlb=0:glibc.malloc.check=1" },
          { "Malloc=1", "GLIBC_TUNABLES=glibc.malloc.hugetlb=0:glibc.malloc.check=1" } },
        { "WebKit's allocator chosen already", { "Malloc=0", "A=b" },
          { "Malloc=0", "A=b", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1" } },
        { "names that only begin alike", { "MallocX=1", "XGLIBC_TUNABLES=glibc.malloc.hugetlb=0" },
          { "MallocX=1", "XGLIBC_TUNABLES=glibc.malloc.hugetlb=0", "Malloc=1", "GLIBC_TUNABLES=glibc.malloc.hugetlb=1" } },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);

        std::vector<const char*> host;

        for (const auto& variable : c.host)
            host.push_back (variable.c_str());

        host.push_back (nullptr);
        EXPECT_EQ (juce::detail::makeBrowserHelperEnvironment (host.data()), c.helper);
    }
}
#endif
