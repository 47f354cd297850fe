/*
 * Allocates the stream buffer once, at its full fixed capacity.
 */
#include "QVL_CaptureStreamReader.h"

QVL_CaptureStreamReader::QVL_CaptureStreamReader()
    : m_buffer(std::make_unique<char[]>(std::size_t(capacity))) {}

QVL_CaptureStreamReader::~QVL_CaptureStreamReader() = default;
