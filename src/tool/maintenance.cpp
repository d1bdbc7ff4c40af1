#include "tool/maintenance.h"

#include "config/misc.h"
#include "config/param.h"
#include "tool/password_hash.h"
#include "tool/password_prompt.h"
#include "tool/process_controls.h"
#include "tool/salt.h"
#include "tool/user_store.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <string_view>

namespace {

void print_out_of_memory()
{
    std::printf("Out of memory.\n");
}

// A control character, a newline above all, would break the name out of its line.
bool has_control_character(const char* name)
{
    for (const unsigned char* p = reinterpret_cast<const unsigned char*>(name); *p != '\0'; ++p) {
        if (*p < 0x20 || *p == 0x7f)
            return true;
    }
    return false;
}

// crypt reads a password up to its first NUL byte: one with a NUL in it would be stored
// as the hash of another, shorter password.
bool is_acceptable_password(const secret& password)
{
    if (password.view().find('\0') == std::string_view::npos)
        return true;
    std::printf("Password can't contain a NUL character.\n");
    return false;
}

// bcrypt reads no further than its limit, so a longer password would be stored weaker
// than typed: it is refused, with a line of its own.
bool fits_password_hash(const secret& password)
{
    if (server_params.PasswordHash != HASH_BCRYPT || password.size() <= bcrypt_password_limit)
        return true;
    std::printf("Password is too long for bcrypt (72 bytes at most).\n");
    return false;
}

// Asks until both entries agree and the password can be hashed whole. Each entry is
// wiped as soon as it is refused; none at the end of the input.
std::optional<secret> ask_new_password()
{
    for (;;) {
        // What stdout holds must be on the screen before the terminal prompt.
        std::fflush(stdout);
        std::optional<secret> first = read_password("Enter password: ");
        if (!first)
            return std::nullopt;
        std::fflush(stdout);
        const std::optional<secret> second = read_password("Enter password again: ");
        if (!second)
            return std::nullopt;
        if (*first != *second) {
            std::printf("Passwords did not match!\n");
            continue;
        }
        if (!is_acceptable_password(*first) || !fits_password_hash(*first))
            continue;
        return first;
    }
}

// The new user's hash; none after a message, or at the end of the input (no message).
std::optional<secret> ask_hash()
{
    std::optional<secret> hash;
    {
        const std::optional<secret> password = ask_new_password();
        if (!password)
            return std::nullopt;
        const std::optional<std::string> setting = new_password_setting(server_params.PasswordHash);
        if (setting)
            hash = hash_password(*password, *setting);
        // The password is wiped here, right after the hash is made.
    }
    if (!hash)
        std::printf("Failed to crypt password.\n");
    return hash;
}

int add_or_edit(const user_store& store, const char* name, bool adding)
{
    text_user user;
    const bool found = store.find(name, user) == 0;
    if (adding && found) {
        std::printf("User [%s] already exists.\n", name);
        return -1;
    }
    if (!adding && !found) {
        std::printf("Failed to find user [%s].\n", name);
        return -1;
    }
    kestrad_textuser_free(&user);
    user.name = name;

    std::optional<std::string> group = prompt_field("Group name: ");
    if (!group)
        return -1;
    user.group = std::move(group);
    std::optional<std::string> home = prompt_field("Home: ");
    if (!home)
        return -1;
    user.home = std::move(home);
    std::optional<secret> hash = ask_hash();
    if (!hash)
        return -1;
    user.hash = std::move(hash);

    switch (adding ? store.add(user) : store.replace(name, user)) {
    case store_result::done:
        std::printf("User [%s] is %s.\n", name, adding ? "add" : "update");
        return 0;
    case store_result::exists:
        std::printf("User [%s] already exists.\n", name);
        return -1;
    case store_result::missing:
        std::printf("Failed to find user [%s].\n", name);
        return -1;
    case store_result::failed:
        break;
    }
    std::printf(adding ? "Failed to add user.\n" : "Failed to update user.\n");
    return -1;
}

// One line of standard input as a 2048-byte line buffer takes it: up to and with its
// newline, at most 2047 characters. Unlike fgets it tells the length, so a NUL byte is
// seen rather than taken for the end. -1 at the end of the input or on a read error.
long read_answer(char (&line)[kestrad_line_size])
{
    long length = 0;
    while (length < kestrad_line_size - 1) {
        const int c = std::getc(stdin);
        if (c == EOF) {
            if (length == 0 || std::ferror(stdin))
                return -1;
            break;
        }
        line[length++] = static_cast<char>(c);
        if (c == '\n')
            break;
    }
    line[length] = '\0';
    return length;
}

bool holds(std::string_view line, char c)
{
    return line.find(c) != std::string_view::npos;
}

} // namespace

std::optional<std::string> prompt_field(const char* prompt)
{
    char line[kestrad_line_size];
    for (;;) {
        std::printf("%s", prompt);
        std::fflush(stdout);
        const long length = read_answer(line);
        if (length < 0) {
            std::printf("Failed to get group.\n");
            return std::nullopt;
        }
        const std::string_view answer(line, static_cast<std::size_t>(length));
        if (holds(answer, ':'))
            std::printf("Colon is not a valid charactor.\n");
        else if (holds(answer, '#'))
            std::printf("# is not a valid charactor.\n");
        else if (holds(answer, '\0'))
            std::printf("NUL is not a valid charactor.\n");
        else
            break;
    }
    try {
        return std::string(kestrad_trim(line));
    } catch (const std::bad_alloc&) {
        print_out_of_memory();
        return std::nullopt;
    }
}

int add_edit_user(const char* name, int adding)
{
    if (name == nullptr)
        return -1;
    // Before anything is typed: no core file and no tracer may ever see a password.
    process_controls_seam::current().keep_memory_private();
    // Without a terminal the passwords come through standard input; unbuffered, no copy
    // of them stays behind in the stream's buffer. Nothing has read the stream before.
    std::setvbuf(stdin, nullptr, _IONBF, 0);
    if (adding != 0 && has_control_character(name)) {
        std::printf("User name can't contain control characters.\n");
        return -1;
    }
    // The lookup trims the name field, so a name with blanks around it (or none at all)
    // would be stored as a line that logins find under another name, or never.
    if (adding != 0 && (name[0] == '\0' || name[0] == ' ' || name[std::strlen(name) - 1] == ' ')) {
        std::printf("User name can't be empty or begin or end with a blank.\n");
        return -1;
    }
    try {
        const std::unique_ptr<user_store> store = configured_user_store();
        if (!store)
            return -1;
        return add_or_edit(*store, name, adding != 0);
    } catch (const std::bad_alloc&) {
        print_out_of_memory();
        return -1;
    }
}

namespace {

int remove_user(const user_store& store, const char* name)
{
    // Only whether the user is there counts; the record, hash and all, goes at once.
    if (text_user user; store.find(name, user) != 0) {
        std::printf("User [%s] does not exist.\n\n", name);
        return -1;
    }
    switch (store.remove(name)) {
    case store_result::done:
        return 0;
    case store_result::missing:
        std::printf("User [%s] does not exist.\n\n", name);
        return -1;
    case store_result::exists:
    case store_result::failed:
        break;
    }
    std::printf("Failed to delete user [%s].\n\n", name);
    return -1;
}

} // namespace

int delete_user(const char* name)
{
    if (name == nullptr)
        return -1;
    try {
        const std::unique_ptr<user_store> store = configured_user_store();
        if (!store)
            return -1;
        return remove_user(*store, name);
    } catch (const std::bad_alloc&) {
        std::printf("Failed to delete user [%s].\n\n", name);
        return -1;
    }
}
