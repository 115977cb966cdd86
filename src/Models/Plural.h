#pragma once

#include <cstdint>
#include <string>

/// The word alone, in the current language and in the form that goes with the count.
namespace nimbrel::Plural {

std::string days(std::int64_t count);
std::string connections(std::int64_t count);
std::string exits(std::int64_t count);
std::string entries(std::int64_t count);
std::string attempts(std::int64_t count);
std::string domains(std::int64_t count);
std::string lines(std::int64_t count);

} // namespace nimbrel::Plural
