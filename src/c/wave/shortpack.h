// The SPHERE "shortpack-v0" packing: chunks of up to 255 sign-and-magnitude samples.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

/* Appends the chunks of n samples to out. */
void Shortpack_Write(const int16_t *samples, int64_t n, std::string *out);

/*
 * Unpacks n samples from data; returns the bytes used, or -1 with the
 * message. A set sign bit with magnitude 0 is -32768, so every sample
 * survives a round trip.
 */
int64_t Shortpack_Read(const uint8_t *data, size_t size, int16_t *samples, int64_t n, std::string *message);
