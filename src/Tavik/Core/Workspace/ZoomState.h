#pragma once

#include "Tavik/Core/Workspace/PaneID.h"
#include "Tavik/Core/Workspace/WorkspaceArea.h"

namespace tavik {

// Which part of a session's workspace, if any, is enlarged to fill the tab.
class ZoomState {
public:
    enum class Kind { area, pane, none };

    ZoomState() = default;

    static ZoomState area(WorkspaceArea area)
    {
        ZoomState z;
        z.m_kind = Kind::area;
        z.m_area = area;
        return z;
    }
    static ZoomState pane(PaneID pane)
    {
        ZoomState z;
        z.m_kind = Kind::pane;
        z.m_pane = pane;
        return z;
    }
    static ZoomState none() { return {}; }

    Kind kind() const { return m_kind; }
    // The payload of the matching case; meaningless for the other cases.
    WorkspaceArea workspaceArea() const { return m_area; }
    PaneID paneID() const { return m_pane; }

    friend bool operator==(const ZoomState& a, const ZoomState& b)
    {
        if (a.m_kind != b.m_kind)
            return false;
        switch (a.m_kind) {
        case Kind::area:
            return a.m_area == b.m_area;
        case Kind::pane:
            return a.m_pane == b.m_pane;
        case Kind::none:
            return true;
        }
        return true;
    }

private:
    Kind m_kind = Kind::none;
    WorkspaceArea m_area = WorkspaceArea::files;
    PaneID m_pane = PaneID::terminal;
};

} // namespace tavik
