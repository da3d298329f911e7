/*
 * Reads processor time from getrusage and adds user and system time into one figure.
 */
#include "Support/ProcessorTime.h"

namespace peers {

double processorSeconds(const rusage& usage)
{
    // User 1.3 s and system 2.9 s give 3 + 1200000 / 1e6 = 4.2.
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double ownProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return processorSeconds(usage);
}

double childrenProcessorSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return processorSeconds(usage);
}

} // namespace peers
