#pragma once
#include "Tavik/Core/Json/JsonDecodeError.h"
#include "Tavik/Core/Memos/MemoArray.h"
#include "Tavik/Core/Site.h"
#include "Tavik/Core/SiteFolder.h"
#include "Tavik/Features/Sites/BundleOutline.h"

#include <QByteArray>
#include <QDateTime>
#include <QFile>
#include <QList>
#include <functional>
#include <optional>

namespace tavik {

template <typename T> class RoomAhead;

// Carries a catalogue out of the application and back: the export bundle (key files, stored-
// password marks and work traces stripped) and the records read from FileZilla's site manager.
struct SiteExchange {
    static constexpr const char* defaultFileName = "tavik-sites.json";

    struct Bundle {
        qint64 formatVersion = 1;
        QString exportedAt;
        QList<SiteFolder> folders;
        QList<Site> sites;
        std::optional<MemoMap> memos;
        bool operator==(const Bundle&) const = default;
    };

    // One server of FileZilla's site manager.
    struct ImportedSite {
        QString name;
        QString host;
        std::optional<qint64> port;
        std::optional<QString> user;
        QStringList folderPath; // outermost first, unnamed folders left out
        bool operator==(const ImportedSite&) const = default;
    };

    static Bundle makeBundle(const QList<SiteFolder>& folders, const QList<Site>& sites, const QDateTime& now,
                             const std::optional<MemoMap>& memos);
    // Pretty-printed, sorted keys, slashes not escaped.
    static QByteArray encode(const Bundle& bundle);
    // What one bundle may bring: past these it is refused whole before anything of it is added.
    static constexpr qint64 maxBundleBytes = 128 * 1024 * 1024;
    static constexpr qsizetype maxSites = 100'000;
    static constexpr qsizetype maxFolders = 100'000;
    static constexpr qsizetype maxMemoCharacters = 256 * 1024;

    // A bundle refused with a sentence for the user: a record that does not read, named with its
    // field, or a bound passed.
    struct Refused : JsonDecodeError {
        explicit Refused(const QString& why) : JsonDecodeError(why.toStdString()), sentence(why) {}
        QString sentence;
    };
    // The file itself could not be read: the system's reason.
    struct Unreadable {
        QString reason;
    };
    // A long read stopped because its progress callback said so.
    struct Cancelled {};

    // How many folders and sites a bundle holds.
    struct Size {
        qsizetype folders = 0;
        qsizetype sites = 0;
        bool operator==(const Size&) const = default;
    };
    // Told how far a long read has come; answers false to stop it (Cancelled is thrown then).
    using Progress = std::function<bool(qint64 done, qint64 total)>;
    // Runs a helper of a long read on another thread if one is free now; answers whether it did.
    using StartHelper = std::function<bool(std::function<void()>)>;

    // A bundle's whole text with its outline (every record's place kept), checked as decode checks
    // it.
    struct Outlined {
        QByteArray json;
        BundleOutline outline;
    };
    // A file up to this size is kept by count when asked to: it is then read and checked once, and
    // what is imported is what was counted even if the file changes later.
    static constexpr qint64 maxKeptBytes = 16 * 1024 * 1024;

    // Counts a bundle's folders and sites as its bytes stream past, keeping none of them unless `keep`
    // is given and the file is a plain one of at most maxKeptBytes (then its text is put there). Throws
    // as decode does when the text's structure is not a bundle's, and at once when a bound is passed
    // (the rest of the file is not read then); Unreadable when the file fails.
    static Size count(QIODevice& file, const Progress& progress = {},
                      std::optional<Outlined>* keep = nullptr);
    // The whole file, refused past maxBundleBytes without reading further; Unreadable when it fails.
    static QByteArray readAll(QFile& file);

    // Throws JsonDecodeError when the bytes are not such a bundle (Refused when the reason is one the
    // user can act on); nothing of it is usable then. Records are read a batch at a time, each told
    // to `progress` (records done of all records).
    // Helpers come from `startHelper`, else from the shared pool. The sites are read into the room
    // `siteRoom` makes when it is large enough, once the text's structure has been checked.
    static Bundle decode(const QByteArray& json, const Progress& progress = {},
                         const StartHelper& startHelper = {}, RoomAhead<Site>* siteRoom = nullptr);
    // The same, of a text count kept.
    static Bundle decode(const Outlined& text, const Progress& progress = {},
                         const StartHelper& startHelper = {}, RoomAhead<Site>* siteRoom = nullptr);

    // FileZilla's site file: $XDG_CONFIG_HOME/filezilla (default ~/.config/filezilla), else
    // ~/.filezilla when only that one exists; `home` is the real home unless a caller gives one.
    static QString fileZillaSiteManagerPath();
    static QString fileZillaSiteManagerPath(const QString& home);
    // What a site manager file gives: its servers, or why it gives none.
    struct FileZillaReading {
        QList<ImportedSite> sites;
        bool found = false; // the file is there and could be opened
        QString error;      // the file does not read to its end: where and why
    };
    static FileZillaReading readFileZillaSites(const QString& path);
};

} // namespace tavik
