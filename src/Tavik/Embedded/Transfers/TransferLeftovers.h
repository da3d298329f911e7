#pragma once

#include <QString>

#include <cstddef>
#include <exception>
#include <optional>
#include <vector>

namespace tavik {

// What one transfer passed over or left behind, and the sentences that tell it: counted, the first of
// each kind kept as its row shows it, and what a stopped transfer may have left by whole path.
class TransferLeftovers {
public:
    // Things passed over or left behind, counted, the first kept as its row shows it.
    struct Tally {
        std::size_t count = 0;
        QString first;
        QString reason;

        void add(const QString& shown, const QString& why = QString());
        // The first, and how many more: "%1 외 %2개".
        QString named() const;
    };

    // After a folder transfer that passed over folders below the chosen one because they could not
    // be read (with what they hold), files gone since the folder was read, or files refused on their
    // own, everything else having arrived: the sentence that names the first of each passed over with
    // its reason and says how many more, names every refused file, and says how many files arrived.
    // None when nothing was passed over.
    std::optional<QString> partSentence() const;
    // After a transfer that ended before its end: the sentence that names the files it left not
    // whole, a target written in place (on the server or here) or a temporary file the session ended
    // before it could be removed. None when it left none.
    std::optional<QString> incompleteSentence() const;
    // The same after a transfer that was stopped on purpose, with no word of a failure: how many of a
    // folder's files arrived, and each file that may be left on the server by its whole path (a
    // removal the close could not wait for may have been carried out all the same).
    std::optional<QString> stoppedSentence() const;

    // A file of a folder transfer that was refused while the rest went on: named with its reason.
    void refuseFile(const QString& shown, std::exception_ptr error);

    bool uploading = false;
    // Entries a folder download passed over (links and anything that is neither file nor folder),
    // and the names of the first few of them.
    std::vector<QString> skipped;
    std::size_t skippedCount = 0;
    // Entries a folder download did not write because their local name is another name's.
    std::vector<QString> refused;
    std::size_t refusedCount = 0;
    Tally unreadFolders; // below the chosen folder, passed over with what they hold
    Tally goneFiles;     // gone since the folder was read
    // Every file of a folder transfer refused on its own, as "path — reason".
    std::vector<QString> refusedFiles;
    Tally leftInPlace;   // targets written in place and not finished
    Tally leftTailed;    // targets written in place, whole but for new bytes past their end
    Tally leftNew;       // targets written in place with the whole new content, not closed
    Tally leftTemporary; // temporary files the session ended too soon to remove
    Tally leftCutHere;   // local targets written in place and not finished
    // The same by whole path, and the temporary files that were whole when they were stopped.
    std::vector<QString> leftInPlacePaths;
    std::vector<QString> leftTailedPaths;
    std::vector<QString> leftNewPaths;
    std::vector<QString> leftTemporaryPaths;
    std::vector<QString> leftWholePaths;
    std::vector<QString> leftFolderPaths;
    std::vector<QString> leftCutHerePaths;
    // A folder transfer's files, once its walk has listed them all, and its target as a row shows it.
    std::optional<std::size_t> folderFiles;
    QString folderShown;
    std::size_t filesArrived = 0;
};

} // namespace tavik
