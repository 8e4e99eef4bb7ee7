// shared_data.h --
//
//	Where the real spectra beside the checkout are. CI lays them out as
//	../shared next to the source tree; a checkout without them still
//	builds and runs every other test, and the tests on real files skip
//	with a message instead of failing on empty input.

#ifndef VORLEN_TESTS_SHARED_DATA_H
#define VORLEN_TESTS_SHARED_DATA_H

#include <cstdlib>
#include <string>
#include <sys/stat.h>

inline std::string
SpectraDir()
{
    const char *source = std::getenv("VORLEN_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/../shared/spectra/";
}

inline bool
HaveSpectra()
{
    struct stat st;
    return stat(SpectraDir().c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

#define SKIP_WITHOUT_SPECTRA() \
    do { \
	if (!HaveSpectra()) { \
	    GTEST_SKIP() << "no real spectra at " << SpectraDir() \
		    << " (put the shared data beside the checkout)"; \
	} \
    } while (0)

#endif
