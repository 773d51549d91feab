/*
 * strfmt.h --
 *
 *	printf into a std::string that grows to fit, for messages that carry
 *	names and values of any length.
 */
#pragma once

#include <cstdarg>
#include <string>

std::string StrVFormat(const char *format, va_list ap);
std::string StrFormat(const char *format, ...) __attribute__((format(printf, 1, 2)));
