#include "core/format/pieces_parallel.h"

#include <algorithm>
#include <cassert>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <system_error>
#include <thread>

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
        ByteView deflated;
    };
    std::vector<Piece> pieces;
    std::size_t raw = 0;  // the pieces' length inflated
    SecureBytes bytes;    // their deflated bytes as guessed, one after the other
    bool read = false;    // every piece inflated from exactly its guessed bytes and parts
    std::optional<PieceReader> reader;
    bool started = false;
    bool finished = false;
};

// The pieces inflated from exactly their guessed bytes and parts, or not at all.
void run_job(Job& job, const Decompressor& d) noexcept {
    try {
        job.reader.emplace(nullptr, std::move(job.bytes));
        for (Job::Piece& piece : job.pieces) {
            const std::optional<ByteView> deflated =
                job.reader->next_at(d, piece.out, piece.size, piece.ends);
            if (!deflated) {
                return;
            }
            piece.deflated = *deflated;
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
    std::vector<std::thread> threads_;
};

}  // namespace

std::size_t read_in_parallel(PieceReader& reader, const std::vector<std::size_t>& cuts,
                             std::size_t first, SecureBytes& blob, const PieceRead& done) {
    assert(cuts.empty() || blob.capacity() >= cuts.back());
    // One core reads and decrypts; the others inflate, and this thread with them while it waits.
    // Past kMaxCores the one reading thread is what holds opening back.
    const std::size_t cores =
        std::clamp<std::size_t>(std::thread::hardware_concurrency(), 2, kMaxCores);
    const std::size_t helpers = cores - 1;
    const std::size_t ahead = kAheadPerThread * (helpers + 1);
    const Decompressor d;
    Pool pool(helpers);

    int wrong = 0;                 // guesses found wrong so far
    std::size_t next = first;      // the first piece not yet read ahead
    std::size_t finished = first;  // the first piece not yet handed on
    const auto begin_of = [&](std::size_t i) { return i == 0 ? std::size_t{0} : cuts[i - 1]; };
    // Reads piece `i` on this thread alone, from where the reader stands.
    const auto read_alone = [&](std::size_t i) {
        blob.resize(cuts[i]);
        const std::optional<ByteView> deflated =
            reader.next(d, blob.data() + begin_of(i), cuts[i] - begin_of(i));
        if (deflated) {
            done(i, *deflated);
        }
        return deflated.has_value();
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
            std::optional<std::vector<std::size_t>> ends = reader.likely_ends(size);
            if (!ends) {
                break;
            }
            blob.resize(cuts[next]);
            if (!filling) {
                filling = std::make_unique<Job>();
            }
            reader.take_into(filling->bytes, ends->back());
            filling->pieces.push_back(
                {next, blob.data() + begin_of(next), size, std::move(*ends), {}});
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
                done(piece.index, piece.deflated);
            }
            finished = job->pieces.back().index + 1;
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
                blob.resize(begin_of(finished));
                return finished;
            }
            ++finished;
        } while (alone_from_now && finished < cuts.size());
        next = finished;
    }
    return finished;
}

}  // namespace dolbrix::pieces::detail
