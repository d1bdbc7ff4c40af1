#pragma once
// A stand-in for the crypt library that does what the real one does; a test derives from
// it and changes only the behaviour it is about.

#include "auth/crypt_check.h"

class passthrough_crypt : public crypt_source {
public:
    const char* hash(const char* password, const char* setting, crypt_data* area) const override
    {
        return crypt_r(password, setting, area);
    }
    const char* make_setting(const char* prefix, unsigned long cost, const char* random_bytes, int random_size,
                             char* output, int output_size) const override
    {
        return crypt_gensalt_rn(prefix, cost, random_bytes, random_size, output, output_size);
    }
};
