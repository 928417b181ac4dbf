#include "dialogue/OutputBuffer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

namespace pelicote::dialogue {
namespace {

// Random reads, consumes and takes, large enough to make the buffer grow, compact, empty and
// shrink; a plain string is the model of what the buffer must hold.
TEST(OutputBuffer, HoldsExactlyWhatWasReadAndNotConsumed) {
    std::mt19937 random(20210309);
    OutputBuffer buffer;
    std::string model;
    size_t model_begin = 0;
    unsigned char next = 0;
    for (int step = 0; step < 3000; ++step) {
        int action = static_cast<int>(random() % 10);
        if (action < 6) {
            size_t n = random() % (step % 250 == 0 ? 40'000'000 : 70'000);
            auto room = buffer.room(n);
            ASSERT_GE(room.size, n);
            for (size_t i = 0; i < n; ++i) room.bytes[i] = static_cast<char>(next++);
            std::string written(room.bytes, n);
            buffer.commit(n);
            model += written;
        } else {
            size_t held = model.size() - model_begin;
            size_t n = action == 9 ? held : random() % (held + 1);
            if (action < 8) {
                ASSERT_EQ(buffer.take(n), model.substr(model_begin, n)) << "step " << step;
            } else {
                buffer.consume(n);
            }
            model_begin += n;
        }
        ASSERT_EQ(buffer.size(), model.size() - model_begin) << "step " << step;
        ASSERT_TRUE(buffer.data() == std::string_view(model).substr(model_begin))
            << "step " << step;
        if (model_begin > 50'000'000) {  // keep the model small; the buffer is unaffected
            model.erase(0, model_begin);
            model_begin = 0;
        }
    }
}

}  // namespace
}  // namespace pelicote::dialogue
