#pragma once

namespace tavik {

// How an entry compares with its counterpart at the same relative place in the other tree.
enum class DiffStatus { same, localNewer, remoteNewer, differs, onlyLocal, onlyRemote, unknown };

} // namespace tavik
