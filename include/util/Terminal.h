#pragma once

#include <memory>

namespace pelicote {

// Turns a terminal's echo off for the object's life, so that what is typed (a password) is not
// shown; the characters still arrive. When the object goes, also while an exception passes,
// the terminal gets back the settings it had. Does nothing for a descriptor that is not a
// terminal. Throws Error naming the call when the terminal's settings cannot be changed.
class EchoOff {
  public:
    explicit EchoOff(int fd);
    ~EchoOff();
    EchoOff(const EchoOff&) = delete;
    EchoOff& operator=(const EchoOff&) = delete;

  private:
    struct Saved;                   // the terminal's settings, in the platform's own form
    std::unique_ptr<Saved> saved_;  // nothing when nothing was changed
};

// True iff `fd` is a terminal.
bool is_terminal(int fd);

}  // namespace pelicote
