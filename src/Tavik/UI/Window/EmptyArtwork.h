#pragma once

#include <QImage>

namespace tavik {

// The picture of the empty workspace: a night harbour under the moon, a lighthouse on its rock, its
// horizon at 62 % of the height, where the backdrop's sky turns to sea. Round, with an edge that
// fades out, so that its glow blends into the backdrop.
class EmptyArtwork {
public:
    EmptyArtwork() = delete;

    static constexpr double horizon = 0.62;

    static QImage draw(int side);
};

} // namespace tavik
