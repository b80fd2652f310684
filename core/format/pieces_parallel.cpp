#include "core/format/pieces_parallel.h"

#include "core/cores.h"
#include "core/format/pieces.h"
#include "core/format/pieces_zlib.h"
#include "core/memory/secure_thread.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>

namespace dolbrix::pieces::detail {
namespace {

// Pieces read ahead per inflating thread: enough to keep each busy while this one reads on.
constexpr std::size_t kAheadPerThread = 4;
constexpr std::size_t kMaxCores = 16;
// Wrong guesses after which reading ahead stops: each costs the work in flight.
constexpr int kMaxWrongGuesses = 4;

// Pieces read ahead, inflated together: one piece of a MiB, or many small ones, so that a vault
// of many tiny files does not pay a hand-over per file.
constexpr std::size_t kJobBytes = std::size_t{1} << 20;
constexpr std::size_t kJobPieces = 1024;

struct Job {
    struct Piece {
        std::size_t index = 0;
        std::uint8_t* out = nullptr;
        std::size_t size = 0;
        std::vector<std::size_t> ends;  // where its parts most likely end
        ReadPiece read;
    };
    std::vector<Piece> pieces;
    std::size_t raw = 0;   // the pieces' length inflated
    SecureBytes bytes;     // their deflated bytes as guessed, one after the other
    std::uint64_t at = 0;  // where those begin in the stream
    SecureBytes scratch;   // where they are inflated when the blob is not kept, whole
    std::size_t used = 0;  // how much of it the pieces so far took
    bool sums = false;     // whether this job works out the pieces' sums
    bool read = false;     // every piece inflated from exactly its guessed bytes and parts
    std::optional<PieceReader> reader;
    bool started = false;
    bool finished = false;
};

// The pieces inflated from exactly their guessed bytes and parts, or not at all.
void run_job(Job& job, const Decompressor& d) noexcept {
    try {
        job.reader.emplace(nullptr, std::move(job.bytes), job.at);
        for (Job::Piece& piece : job.pieces) {
            const std::optional<ByteView> deflated =
                job.reader->next_at(d, piece.out, piece.size, piece.ends);
            if (!deflated) {
                return;
            }
            piece.read.deflated = *deflated;
            piece.read.at = job.reader->place_of(*deflated);
            if (job.sums) {
                piece.read.adler = adler_of(ByteView(piece.out, piece.size));
                piece.read.tag = piece_tag(*deflated);
            }
        }
        job.read = job.reader->held() == 0;
    } catch (...) {
        // out of memory: read again one by one
    }
}

class Pool {
  public:
    // Without threads (none to be had), this thread inflates every piece itself.
    explicit Pool(std::size_t helpers) {
        try {
            for (std::size_t i = 0; i < helpers; ++i) {
                threads_.emplace_back([this] { work(); });
            }
        } catch (const std::system_error&) {
        }
    }
    ~Pool() {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (auto& t : threads_) {
            t.join();
        }
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    void add(std::unique_ptr<Job> job) {
        {
            const std::lock_guard<std::mutex> lock(mutex_);
            jobs_.push_back(std::move(job));
        }
        changed_.notify_all();
    }
    std::size_t queued() {
        const std::lock_guard<std::mutex> lock(mutex_);
        return jobs_.size();
    }
    // The first job once it is finished, inflating others meanwhile on this thread; none when
    // nothing is queued.
    std::unique_ptr<Job> first_finished(const Decompressor& d) {
        std::unique_lock<std::mutex> lock(mutex_);
        while (!jobs_.empty() && !jobs_.front()->finished) {
            if (Job* job = unstarted()) {
                lock.unlock();
                run_job(*job, d);
                lock.lock();
                job->finished = true;
                changed_.notify_all();
            } else {
                changed_.wait(lock);
            }
        }
        if (jobs_.empty()) {
            return nullptr;
        }
        std::unique_ptr<Job> job = std::move(jobs_.front());
        jobs_.pop_front();
        return job;
    }
    // Every job, once all are finished, in order.
    std::deque<std::unique_ptr<Job>> all_finished(const Decompressor& d) {
        std::deque<std::unique_ptr<Job>> out;
        while (std::unique_ptr<Job> job = first_finished(d)) {
            out.push_back(std::move(job));
        }
        return out;
    }

  private:
    Job* unstarted() {
        for (auto& job : jobs_) {
            if (!job->started) {
                job->started = true;
                return job.get();
            }
        }
        return nullptr;
    }
    void work() noexcept {
        std::optional<Decompressor> d;
        try {
            d.emplace();
        } catch (const std::bad_alloc&) {
            return;  // this thread inflates nothing; the others and the reading one do
        }
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            if (stopping_) {
                return;
            }
            Job* job = unstarted();
            if (job == nullptr) {
                changed_.wait(lock);
                continue;
            }
            lock.unlock();
            run_job(*job, *d);
            lock.lock();
            job->finished = true;
            changed_.notify_all();
        }
    }

    std::mutex mutex_;
    std::condition_variable changed_;
    std::deque<std::unique_ptr<Job>> jobs_;
    bool stopping_ = false;
    std::vector<SecureThread> threads_;
};

}  // namespace

std::size_t read_in_parallel(PieceReader& reader, const std::vector<std::size_t>& cuts,
                             SecureBytes* blob, const PieceRead& done) {
    assert(blob == nullptr || cuts.empty() || blob->capacity() >= cuts.back());
    // One core reads and decrypts; the others inflate, and this thread with them while it waits.
    // Past kMaxCores the one reading thread is what holds opening back.
    const std::size_t cores = std::clamp<std::size_t>(usable_cores(), 2, kMaxCores);
    const std::size_t helpers = cores - 1;
    // Without the blob, each job in flight holds its own output as well: fewer go ahead.
    const std::size_t ahead = (blob != nullptr ? kAheadPerThread : kAheadPerThread / 2) * cores;
    const Decompressor d;
    Pool pool(helpers);
    // The outputs of finished jobs, used again: fresh memory costs the kernel's zeroing.
    std::vector<SecureBytes> spare;
    SecureBytes alone;

    int wrong = 0;             // guesses found wrong so far
    std::size_t next = 0;      // the first piece not yet read ahead
    std::size_t finished = 0;  // the first piece not yet handed on
    const auto begin_of = [&](std::size_t i) { return i == 0 ? std::size_t{0} : cuts[i - 1]; };
    // Where piece `i` is inflated in the blob: its place, the blob grown to its end.
    const auto in_blob = [&](std::size_t i) {
        blob->resize(cuts[i]);
        return blob->data() + begin_of(i);
    };
    // Where piece `i` is inflated when read alone.
    const auto out_for_alone = [&](std::size_t i) {
        if (blob != nullptr) {
            return in_blob(i);
        }
        alone.resize(std::max(alone.size(), cuts[i] - begin_of(i)));
        return alone.data();
    };
    // Reads piece `i` on this thread alone, from where the reader stands.
    const auto read_alone = [&](std::size_t i) {
        std::uint8_t* const out = out_for_alone(i);
        const std::size_t size = cuts[i] - begin_of(i);
        const std::optional<ByteView> deflated = reader.next(d, out, size);
        if (deflated) {
            ReadPiece read{*deflated, reader.place_of(*deflated), 1, {}};
            if (blob == nullptr) {
                read.adler = adler_of(ByteView(out, size));
                read.tag = piece_tag(*deflated);
            }
            done(i, read);
        }
        return deflated.has_value();
    };
    const auto new_job = [&] {
        auto job = std::make_unique<Job>();
        job->at = reader.at();
        job->sums = blob == nullptr;
        if (blob == nullptr) {
            if (!spare.empty()) {
                job->scratch = std::move(spare.back());
                spare.pop_back();
            }
            // Sized once: growing it for each piece would zero every byte before it is inflated.
            job->scratch.resize(kJobBytes + pieces::PIECE_SIZE);
        }
        return job;
    };
    const auto out_in_job = [&](Job& job, std::size_t i, std::size_t size) {
        if (blob != nullptr) {
            return in_blob(i);
        }
        // A job ends once its pieces come to kJobBytes, and no piece is longer than PIECE_SIZE.
        assert(job.used + size <= job.scratch.size());
        job.used += size;
        return job.scratch.data() + job.used - size;
    };

    while (finished < cuts.size()) {
        // Read ahead while there is room, each piece guessed where this program ends it.
        std::unique_ptr<Job> filling;
        const auto send = [&] {
            if (filling && !filling->pieces.empty()) {
                pool.add(std::move(filling));
            }
            filling.reset();
        };
        while (next < cuts.size() && pool.queued() < ahead) {
            const std::size_t size = cuts[next] - begin_of(next);
            const std::uint64_t was_at = reader.at();
            std::optional<std::vector<std::size_t>> ends = reader.likely_ends(size);
            if (!ends || size > pieces::PIECE_SIZE) {
                break;
            }
            if (reader.at() != was_at) {
                send();  // flush blocks were passed: a job's bytes follow each other in the stream
            }
            if (!filling) {
                filling = new_job();
            }
            std::uint8_t* const out = out_in_job(*filling, next, size);
            reader.take_into(filling->bytes, ends->back());
            filling->pieces.push_back({next, out, size, std::move(*ends), {}});
            filling->raw += size;
            ++next;
            if (filling->raw >= kJobBytes || filling->pieces.size() >= kJobPieces) {
                send();
            }
        }
        send();
        std::unique_ptr<Job> job = pool.first_finished(d);
        if (job && job->read) {
            for (const Job::Piece& piece : job->pieces) {
                done(piece.index, piece.read);
            }
            finished = job->pieces.back().index + 1;
            if (blob == nullptr) {
                spare.push_back(std::move(job->scratch));
            }
            continue;
        }
        // A wrong guess, or none: the bytes handed out go back in front of the reader, which
        // reads the first piece not handed on alone, trying every candidate, and reading ahead
        // goes on after it.
        std::deque<std::unique_ptr<Job>> rest = pool.all_finished(d);
        if (job) {
            rest.push_front(std::move(job));
        }
        SecureBytes back;
        for (const auto& j : rest) {
            const SecureBytes bytes = j->reader ? j->reader->release() : std::move(j->bytes);
            back.insert(back.end(), bytes.begin(), bytes.end());
        }
        reader.put_back(back);
        // A stream that keeps defeating the guesses (pieces written in one go, or made to)
        // is read one piece after the other from here on, at a bounded cost per piece.
        const bool alone_from_now = ++wrong > kMaxWrongGuesses;
        do {
            if (!read_alone(finished)) {
                if (blob != nullptr) {
                    blob->resize(begin_of(finished));
                }
                return finished;
            }
            ++finished;
        } while (alone_from_now && finished < cuts.size());
        next = finished;
    }
    return finished;
}

}  // namespace dolbrix::pieces::detail
