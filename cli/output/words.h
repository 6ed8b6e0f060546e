#pragma once
// Values in the words of evalkit's messages, help and progress lines, for
// the std::string they are built in: one form for each, wherever it is said.

#include <chrono>
#include <string>

// A voltage, "28.5 V": link's voltsText.
std::string voltsWords(double volts);

// A bound on a wait in seconds as a user gives it, "2 s", "0.5 s": a
// --confirm-timeout in its help and in the messages after it ran out.
std::string secondsWords(std::chrono::milliseconds bound);

// A duration in seconds, "2.5 s", "300 s": shortest form (round it first for
// a countdown).
std::string secondsWords(double seconds);

// A temperature, "25.0 °C", "24.85 °C": one decimal at least, two when the
// value has them (a set point is sent to 0.01 °C).
std::string celsiusWords(double celsius);
