#pragma once

#include <functional>
#include <utility>

namespace tavik {

// A two-way link to a value that someone else owns: the views read through `get` and write
// through `set`, so an edit lands where the owner keeps it.
template <typename T> struct Binding {
    std::function<T()> get;
    std::function<void(T)> set;

    T operator()() const { return get(); }
    void operator()(T value) const { set(std::move(value)); }
};

} // namespace tavik
