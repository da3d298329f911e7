#pragma once

#include <QCollator>
#include <QString>

#include <algorithm>
#include <cstddef>
#include <iterator>
#include <thread>
#include <vector>

namespace tavik {

// The order of a file manager: locale-aware, letter case ignored, runs of digits compared by
// value (file2 before file10). Keep one instance for a whole sort; it is not cheap to make.
class NameOrder {
public:
    NameOrder();

    bool less(const QString& a, const QString& b) const { return m_collator.compare(a, b) < 0; }

    // Sorts [first, last) stably by the names `nameOf` gives. A collated comparison is dear (a
    // folder of 200,000 names takes half a second on one core), so a long range is sorted in
    // parts on several threads, each with an order of its own, and the parts are then merged. A
    // range found in order already is left as it is.
    template <class It, class NameOf> static void sort(It first, It last, NameOf nameOf);

private:
    QCollator m_collator;
};

template <class It, class NameOf> void NameOrder::sort(It first, It last, NameOf nameOf)
{
    const auto by = [&nameOf](const NameOrder& order) {
        return [&order, &nameOf](const auto& a, const auto& b) { return order.less(nameOf(a), nameOf(b)); };
    };
    const NameOrder order;
    if (std::is_sorted(first, last, by(order)))
        return;
    const std::ptrdiff_t size = std::distance(first, last);
    constexpr std::ptrdiff_t partBelow = 20000;
    const std::ptrdiff_t parts = std::min<std::ptrdiff_t>(
        {4, std::max(1u, std::thread::hardware_concurrency()), size / partBelow + 1});
    if (parts < 2) {
        std::stable_sort(first, last, by(order));
        return;
    }
    std::vector<It> bounds;
    for (std::ptrdiff_t i = 0; i <= parts; ++i)
        bounds.push_back(std::next(first, size * i / parts));
    {
        std::vector<std::jthread> sorters;
        for (std::ptrdiff_t i = 1; i < parts; ++i)
            sorters.emplace_back([&, i] {
                const NameOrder own;
                std::stable_sort(bounds[std::size_t(i)], bounds[std::size_t(i) + 1], by(own));
            });
        std::stable_sort(bounds[0], bounds[1], by(order));
    }
    // Neighbouring parts merged in turn keep equal names in the order they came.
    for (std::size_t i = 2; i < bounds.size(); ++i)
        std::inplace_merge(first, bounds[i - 1], bounds[i], by(order));
}

} // namespace tavik
