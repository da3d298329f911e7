#pragma once

#include <sys/resource.h>

namespace peers {

// Processor seconds, user and system together: of one usage record, of this process so far (every
// thread), and of the children this process has waited for.
double processorSeconds(const rusage& usage);
double ownProcessorSeconds();
double childrenProcessorSeconds();

} // namespace peers
