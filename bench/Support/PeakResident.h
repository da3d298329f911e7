#pragma once

#include <cstddef>

namespace peers {

// How far this process's resident memory peaks above where it stood when the meter was made; the
// kernel's record of the peak is reset then, so each meter sees its own.
class PeakResident {
public:
    PeakResident();
    std::size_t growth() const;
    // Resident memory now, above where it stood when the meter was made (0 below it).
    std::size_t kept() const;

private:
    std::size_t before_ = 0;
};

} // namespace peers
