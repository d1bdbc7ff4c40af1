#pragma once
// Records of virtual users for the tests of the stores that keep them.

#include "textuser/textuser.h"

// A user record with all four fields.
text_user record(const char* name, const char* group, const char* home, const char* hash);
