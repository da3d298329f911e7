#pragma once

#include <QtGlobal>

#include <algorithm>
#include <atomic>
#include <exception>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace tavik {

// Reads a list of records a batch at a time, side by side with whatever helpers are free, into
// `into`; batch i ends before record `ends[i]`. `read(first, last, records)` reads the records from
// `first` to `last` into `records` and throws when they do not read; helpers share it, so it must own
// what it reads. `next(done)` is told the records read so far, on the calling thread only, after each
// batch it reads, and ends the reading when it returns false.
//
// The records, the error thrown and the progress told come out as one thread reading the batches in
// order would give them: the first batch that does not read is the one whose error is thrown, and
// every record before it has been read. Returns false when `next` ended the reading, whatever a batch
// read meanwhile found.
//
// The calling thread never waits for a helper. A helper reads its batch into its own list and hands
// it over when done; a batch not handed over by the time the calling thread comes to it, the calling
// thread reads itself, and the helper's reading comes to nothing. On a busy machine a helper run below
// the caller's priority can be held up for long in the middle of a batch, and one the system runs late
// finds the reading over.
template <typename Record>
bool readInBatches(std::vector<qsizetype> ends, Record* into,
                   std::function<void(qsizetype first, qsizetype last, Record* records)> read,
                   const std::function<bool(qsizetype done)>& next,
                   const std::function<bool(std::function<void()>)>& startHelper, std::size_t helpers)
{
    enum State : int {
        open,
        // A helper reads it.
        helping,
        // A helper has handed over its records, or the error that stopped it.
        helped,
        // The calling thread reads it, or has.
        own,
    };
    struct Batch {
        qsizetype first = 0;
        qsizetype last = 0;
        std::atomic<int> state{open};
        // What the calling thread found.
        std::exception_ptr error;
        // A helper's; the calling thread's once the batch is helped.
        std::vector<Record> helperRecords;
        std::exception_ptr helperError;
    };
    using Read = decltype(read);
    struct Shared {
        Shared(const std::vector<qsizetype>& ends, Read read)
            : batches(ends.size()), read(std::move(read))
        {
            qsizetype first = 0;
            for (std::size_t i = 0; i < ends.size(); ++i) {
                batches[i].first = first;
                batches[i].last = first = ends[i];
            }
        }
        std::vector<Batch> batches;
        const Read read;
        // Batches are taken in order, so once one fails every batch before it has been taken.
        std::atomic<std::size_t> nextBatch{0};
        // Set once a batch fails or the reading ends: helpers then take no more.
        std::atomic<bool> stop{false};
        std::atomic<qsizetype> done{0};
    };
    const auto shared = std::make_shared<Shared>(ends, std::move(read));
    struct Ending {
        Shared& shared;
        ~Ending() { shared.stop = true; }
    } const ending{*shared};

    const std::function<void()> help = [shared] {
        while (!shared->stop) {
            const std::size_t i = shared->nextBatch++;
            if (i >= shared->batches.size())
                return;
            Batch& batch = shared->batches[i];
            int state = open;
            if (!batch.state.compare_exchange_strong(state, helping))
                continue;
            std::vector<Record> records(std::size_t(batch.last - batch.first));
            std::exception_ptr error;
            try {
                shared->read(batch.first, batch.last, records.data());
            } catch (...) {
                error = std::current_exception();
            }
            // Nobody else touches what a helper hands over until the batch is marked helped.
            batch.helperRecords = std::move(records);
            batch.helperError = error;
            state = helping;
            if (!batch.state.compare_exchange_strong(state, helped)) {
                std::vector<Record>().swap(batch.helperRecords);
                batch.helperError = nullptr;
                continue;
            }
            if (error)
                shared->stop = true;
            else
                shared->done += batch.last - batch.first;
        }
    };
    for (std::size_t started = 0; started < helpers; ++started)
        if (!startHelper || !startHelper(help))
            break;

    // Returns false when the reading is ended.
    const auto readOwn = [&](Batch& batch) {
        try {
            shared->read(batch.first, batch.last, into + batch.first);
        } catch (...) {
            batch.error = std::current_exception();
            shared->stop = true;
            return true;
        }
        shared->done += batch.last - batch.first;
        return next(shared->done);
    };
    while (!shared->stop) {
        const std::size_t i = shared->nextBatch++;
        if (i >= shared->batches.size())
            break;
        shared->batches[i].state = own;
        if (!readOwn(shared->batches[i]))
            return false;
    }
    // Then every batch taken, in order: a helper's handed over, one still being read by a helper read
    // here.
    const std::size_t taken = std::min(shared->nextBatch.load(), shared->batches.size());
    for (std::size_t i = 0; i < taken; ++i) {
        Batch& batch = shared->batches[i];
        int state = batch.state;
        while ((state == open || state == helping) && !batch.state.compare_exchange_weak(state, own)) {
        }
        if (state == open || state == helping) {
            if (!readOwn(batch))
                return false;
        } else if (state == helped) {
            if (batch.helperError)
                std::rethrow_exception(batch.helperError);
            std::move(batch.helperRecords.begin(), batch.helperRecords.end(), into + batch.first);
            std::vector<Record>().swap(batch.helperRecords);
        }
        if (batch.error)
            std::rethrow_exception(batch.error);
    }
    // Every record is read; a helper that handed over its batch may not have counted it yet.
    return next(shared->batches.empty() ? 0 : shared->batches.back().last);
}

} // namespace tavik
