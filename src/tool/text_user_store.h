/*
 * Declares the user store backed by the text user file; every operation passes the file path held
 * in path_, which the constructor sets once, to the text user functions.
 */
#pragma once
// The virtual users of the text user file.

#include "tool/user_store.h"

#include <string>

class text_user_store final : public user_store {
public:
    explicit text_user_store(std::string path) : path_(std::move(path)) {}

    int find(const char* name, text_user& user) const override;
    store_result add(const text_user& user) const override;
    store_result replace(const char* name, const text_user& user) const override;
    store_result remove(const char* name) const override;

private:
    std::string path_;
};
