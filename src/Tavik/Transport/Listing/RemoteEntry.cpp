/*
 * Both hashes take in the same fields the defaulted equality compares, so equal entries hash
 * alike.
 */
#include "Tavik/Transport/Listing/RemoteEntry.h"

namespace tavik {

size_t qHash(const RemoteEntry::Kind& kind, size_t seed) noexcept
{
    seed = qHashMulti(seed, static_cast<int>(kind.type()), kind.target().has_value());
    // The presence flag mixed in above tells a missing target from an empty one.
    return kind.target() ? ::qHash(*kind.target(), seed) : seed;
}

size_t qHash(const RemoteEntry& entry, size_t seed) noexcept
{
    seed = qHashMulti(seed, entry.name, entry.kind, static_cast<qint64>(entry.size), entry.permissions,
                      entry.modified.has_value(), entry.exactName);
    return entry.modified ? ::qHash(*entry.modified, seed) : seed;
}

} // namespace tavik
