/*
 * Defines the one login record that a process fills during set-up.
 */
#include "login/login_state.h"

login_record login_state;
