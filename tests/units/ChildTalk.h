#pragma once

#include <unistd.h>

#include <optional>

// The two pipes a test and the child process it forks talk through, one character at a time.
class CChildTalk {
 public:
  // False when a pipe could not be made.
  bool Open() { return pipe(m_toChild) == 0 && pipe(m_fromChild) == 0; }

  // In the child.
  void ToParent(char c) { (void)!write(m_fromChild[1], &c, 1); }
  char FromParent() {
    char c = 0;
    (void)!read(m_toChild[0], &c, 1);
    return c;
  }

  // In the test: nullopt when the child is gone without a word.
  std::optional<char> FromChild() {
    char c = 0;
    if (read(m_fromChild[0], &c, 1) != 1) return std::nullopt;
    return c;
  }
  void ToChild(char c) { (void)!write(m_toChild[1], &c, 1); }

 private:
  int m_toChild[2] = {-1, -1};
  int m_fromChild[2] = {-1, -1};
};
