#pragma once

#include <QByteArray>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

// Splits a fuzzer input into a few control bytes and the rest, and cuts the rest into reads of varying
// sizes, the way bytes arrive from a socket.
class FuzzInput
{
public:
    FuzzInput(const uint8_t *data, size_t size) : m_data(data), m_size(size) {}

    bool empty() const { return m_pos >= m_size; }

    uint8_t takeByte()
    {
        return m_pos < m_size ? m_data[m_pos++] : 0;
    }

    QByteArray rest()
    {
        QByteArray out(reinterpret_cast<const char *>(m_data + m_pos), qsizetype(m_size - m_pos));
        m_pos = m_size;
        return out;
    }

private:
    const uint8_t *m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// Read sizes from a small generator seeded by the input, from 1 byte up to maxStep.
class ReadSizes
{
public:
    ReadSizes(uint8_t seed, int maxStep) : m_state(seed * 2654435761u + 1), m_maxStep(maxStep) {}

    int next()
    {
        m_state = m_state * 1103515245u + 12345u;
        return int((m_state >> 16) % unsigned(m_maxStep)) + 1;
    }

private:
    uint32_t m_state;
    int m_maxStep;
};

// A broken invariant is a finding: stop so libFuzzer keeps the input.
#define FUZZ_CHECK(condition)                                                                                  \
    do {                                                                                                       \
        if (!(condition)) {                                                                                    \
            __builtin_fprintf(stderr, "check failed: %s (%s:%d)\n", #condition, __FILE__, __LINE__);                    \
            std::abort();                                                                                      \
        }                                                                                                      \
    } while (0)
