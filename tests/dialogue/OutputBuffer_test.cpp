#include "dialogue/OutputBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <utility>

namespace pelicote::dialogue {
namespace {

// A buffer and a plain string holding what the buffer must hold.
struct Modelled {
    OutputBuffer buffer;
    std::string model;
    size_t begin = 0;

    size_t held() const { return model.size() - begin; }
    void dropped(size_t n) {
        begin += n;
        if (begin > 50'000'000) {  // keep the model small; the buffer is unaffected
            model.erase(0, begin);
            begin = 0;
        }
    }
};

// Random reads, appends, consumes, takes, cuts, releases and swaps, large enough to make the
// buffers grow, compact, empty and shrink.
TEST(OutputBuffer, HoldsExactlyWhatWasReadAndNotConsumed) {
    std::mt19937 random(20210309);
    Modelled one, other;
    unsigned char next = 0;
    for (int step = 0; step < 4000; ++step) {
        Modelled& m = random() % 4 == 0 ? other : one;
        int action = static_cast<int>(random() % 14);
        if (action < 6) {
            size_t n = random() % (step % 250 == 0 ? 40'000'000 : 70'000);
            std::string written(n, '\0');
            for (char& c : written) c = static_cast<char>(next++);
            if (action < 4) {
                auto room = m.buffer.room(n);
                ASSERT_GE(room.size, n);
                std::memcpy(room.bytes, written.data(), n);
                m.buffer.commit(n);
            } else {
                m.buffer.append(written);
            }
            m.model += written;
        } else if (action < 10) {
            size_t n = action == 9 ? m.held() : random() % (m.held() + 1);
            if (action < 8) {
                ASSERT_EQ(m.buffer.take(n), m.model.substr(m.begin, n)) << "step " << step;
            } else {
                m.buffer.consume(n);
            }
            m.dropped(n);
        } else if (action < 12) {
            size_t n = random() % (m.held() + 1);
            m.buffer.keep_first(n);
            m.model.resize(m.begin + n);
        } else if (action == 12) {
            m.buffer.release();
            m.dropped(m.held());
        } else {
            one.buffer.swap(other.buffer);
            std::swap(one.model, other.model);
            std::swap(one.begin, other.begin);
        }
        for (const Modelled* b : {&one, &other}) {
            ASSERT_EQ(b->buffer.size(), b->held()) << "step " << step;
            ASSERT_TRUE(b->buffer.data() == std::string_view(b->model).substr(b->begin))
                << "step " << step;
        }
    }
}

}  // namespace
}  // namespace pelicote::dialogue
