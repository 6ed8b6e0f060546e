/*
 * Copies the fuzzer's raw input, embedded zero bytes included, into a QByteArray.
 */
#pragma once
#include <QByteArray>
#include <cstddef>
#include <cstdint>

inline QByteArray fuzzBytes(const uint8_t *data, size_t size)
{
    return QByteArray(reinterpret_cast<const char *>(data), qsizetype(size));
}
