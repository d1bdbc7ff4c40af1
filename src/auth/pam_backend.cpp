#include "auth/pam_backend.h"

#include "auth/account_cache.h"
#include "auth/account_source.h"
#include "auth/auth_log.h"
#include "base/log.h"
#include "base/secret.h"
#include "login/login_state.h"

#include <cstdlib>
#include <new>
#include <vector>

namespace {

account_cache cache;

// The answers under construction, each a secret until the whole set is handed over to the
// PAM library, which frees them; answers that are never handed over are wiped as they go.
class answer_block {
public:
    explicit answer_block(int count) : answers_(static_cast<std::size_t>(count)) {}

    // A copy of the text as the answer to message `index`; a missing text stays no answer.
    // May throw std::bad_alloc.
    void answer(int index, const char* text)
    {
        if (text != nullptr)
            answers_[static_cast<std::size_t>(index)] = c_secret(text);
    }

    // The answers in the layout the PAM library frees; none when memory runs out.
    pam_response* hand_over() noexcept
    {
        // At least one slot, so that an empty conversation is not mistaken for lack of memory.
        auto* responses = static_cast<pam_response*>(std::calloc(answers_.empty() ? 1 : answers_.size(),
                                                                 sizeof(pam_response)));
        if (responses == nullptr)
            return nullptr;
        for (std::size_t i = 0; i < answers_.size(); ++i)
            responses[i].resp = answers_[i].release();
        return responses;
    }

private:
    std::vector<c_secret> answers_;
};

// Ends the transaction on every way out of the check, with the result of the step that ended it.
class pam_transaction {
public:
    explicit pam_transaction(pam_handle_t* handle) noexcept : handle_(handle) {}
    pam_transaction(const pam_transaction&) = delete;
    pam_transaction& operator=(const pam_transaction&) = delete;
    ~pam_transaction()
    {
        const int result = pam_end(handle_, status_);
        if (result != PAM_SUCCESS)
            log_plain("pam_end: %s", pam_strerror(nullptr, result));
    }

    pam_handle_t* get() const noexcept { return handle_; }
    // Refuses the check; the transaction ends with the given result.
    int refuse(int status) noexcept
    {
        status_ = status;
        return -1;
    }

private:
    pam_handle_t* handle_;
    int status_ = PAM_SUCCESS;
};

int authenticate(pam_transaction& transaction)
{
    const int result = pam_authenticate(transaction.get(), 0);
    switch (result) {
    case PAM_SUCCESS:
        return 0;
    case PAM_MAXTRIES:
    case PAM_AUTH_ERR:
    case PAM_USER_UNKNOWN:
        return transaction.refuse(result);
    default:
        log_plain("pam_authenticate: %s", pam_strerror(transaction.get(), result));
        return transaction.refuse(result);
    }
}

int run_transaction(pam_transaction& transaction, const char* user)
{
    pam_handle_t* handle = transaction.get();
    int result = pam_set_item(handle, PAM_RHOST, login_state.remote_host.c_str());
    if (result != PAM_SUCCESS) {
        log_plain("pam_set_item(PAM_RHOST): %s", pam_strerror(handle, result));
        return transaction.refuse(result);
    }
    if (authenticate(transaction) != 0)
        return -1;
    // An account that PAM knows but the system does not has no home and no IDs to serve.
    std::optional<account_entry> entry;
    try {
        if (user != nullptr)
            entry = account_seam::current().find_user(user);
    } catch (const std::bad_alloc&) {
        return transaction.refuse(PAM_BUF_ERR);
    }
    if (!entry)
        return transaction.refuse(PAM_SUCCESS);
    result = pam_acct_mgmt(handle, 0);
    if (result != PAM_SUCCESS) {
        log_plain("pam_acct_mgmt: %s", pam_strerror(handle, result));
        return transaction.refuse(result);
    }
    // Linux-PAM hands modules the flags as given and expects one credential operation in
    // them; establishing credentials is the one a login performs.
    result = pam_setcred(handle, PAM_ESTABLISH_CRED);
    if (result != PAM_SUCCESS) {
        log_plain("%s (%d)pam_setcred: %s", pam_log_source, 172, pam_strerror(handle, result));
        return transaction.refuse(result);
    }
    // The session is only opened to let the modules see a complete login; nothing here
    // depends on it.
    (void)pam_open_session(handle, 0);
    (void)pam_close_session(handle, 0);
    cache.fill(user, *entry);
    return 0;
}

} // namespace

int pam_backend_conversation(int count, const pam_message** messages, pam_response** answers,
                             void* login_pair)
{
    if (count < 0 || (count > 0 && messages == nullptr) || answers == nullptr)
        return PAM_CONV_ERR;
    const auto* pair = static_cast<const pam_login_pair*>(login_pair);
    const char* user = pair != nullptr ? pair->user : nullptr;
    const char* password = pair != nullptr ? pair->password : nullptr;
    try {
        answer_block block(count);
        for (int i = 0; i < count; ++i) {
            const pam_message* message = messages[i];
            if (message == nullptr)
                return PAM_CONV_ERR;
            switch (message->msg_style) {
            case PAM_PROMPT_ECHO_OFF:
                block.answer(i, password);
                break;
            case PAM_PROMPT_ECHO_ON:
                block.answer(i, user);
                break;
            case PAM_ERROR_MSG:
            case PAM_TEXT_INFO:
                break;
            default:
                return PAM_CONV_ERR;
            }
        }
        pam_response* responses = block.hand_over();
        if (responses == nullptr)
            return PAM_BUF_ERR;
        *answers = responses;
        return PAM_SUCCESS;
    } catch (const std::bad_alloc&) {
        return PAM_BUF_ERR;
    }
}

int pam_backend_init(const char*)
{
    cache.clear();
    return 0;
}

int pam_backend_check(const char* user, const char* password)
{
    cache.clear();
    pam_login_pair pair{user, password};
    const pam_conv conversation{pam_backend_conversation, &pair};
    pam_handle_t* handle = nullptr;
    const int result = pam_start("ftpd", user, &conversation, &handle);
    if (result != PAM_SUCCESS) {
        log_plain("pam_start: %s", pam_strerror(handle, result));
        return -1;
    }
    pam_transaction transaction(handle);
    return run_transaction(transaction, user);
}

void pam_backend_end()
{
    cache.clear();
}

int pam_backend_is_group_member(const char* user, const char* group)
{
    return cache.is_group_member(user, group);
}

std::optional<std::string> pam_backend_get_home(const char* user)
{
    return cache.get_home(user);
}
