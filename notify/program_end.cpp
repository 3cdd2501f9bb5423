/*
 * Marks the program as ending, then cancels the alert-mail and cart-service senders.
 */
#include "notify/program_end.hpp"

#include "notify/alerts.hpp"
#include "notify/cart_service.hpp"
#include "state/program_end.hpp"

void BeginProgramEnd() {
    MarkProgramEnding();
    CancelAlertMails();
    CancelCartService();
}
