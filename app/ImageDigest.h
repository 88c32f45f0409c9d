#pragma once

#include <cstdint>
#include <span>
#include <string>

// The SHA-256 of an image, as the unit database records it: 64 lower-case hex digits.
std::string Sha256Hex(std::span<const uint8_t> bytes);

// The SHA-256 of the file at path; empty with the reason in error when it cannot be read.
std::string FileSha256Hex(const std::string& path, std::string& error);
