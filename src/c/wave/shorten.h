// The shorten compression (stream version 1) embedded in SPHERE files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

/*
 * Decodes until the end command and keeps the first n values of the first
 * channel; returns how many were kept, or -1 with the message. Header
 * values are checked before use; file type 0 (u-law) is refused as an
 * unknown file type, unsigned types have their offset removed.
 */
int64_t Shorten_Read(const uint8_t *data, size_t size, int16_t *samples, int64_t n, std::string *message);
