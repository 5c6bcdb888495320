// The mail layer's run state (g_mail, owned here).
#include "mail/state.h"

namespace tovak {

MailState g_mail;

}  // namespace tovak
