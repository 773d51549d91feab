/*
 * rtclauth.h --
 *
 *	The remote-Tcl password handshake: the server sends a token, the
 *	client answers with a response computed from the token and the
 *	password, the server compares it with its own.
 *
 *	The response is the traditional DES crypt, and only the first seven
 *	password characters count: peers compute it so, and it cannot change
 *	without breaking them.
 */
#pragma once

#include <string>

/// Characters of a token: digits, upper-case letters and "a" to "y".
extern const char kRtclTokenAlphabet[];

/*
 * A fresh token of 9 characters from the operating system's random source;
 * also a server's password when none is given. False with the message when
 * the source fails.
 */
bool RtclAuth_Token(std::string *token, std::string *err);

/*
 * The response to a token with a password: the token's characters from the
 * third on, each mixed with the password's character at the same place,
 * crypted with the token as salt. False with the message when crypt refuses
 * the salt.
 */
bool RtclAuth_Response(const std::string &token, const std::string &password, std::string *response,
                       std::string *err);
