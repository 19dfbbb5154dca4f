// The agent lock as the socket layer sees it: the one process-wide
// recursive lock the agent's calls, timers and socket callbacks hold. The
// agent layer defines these; the socket layer's timer callbacks take the
// lock through them, so a socket never runs beside the agent that owns it.
#ifndef TARNWICK_SOCKET_AGENT_LOCK_H_
#define TARNWICK_SOCKET_AGENT_LOCK_H_

void agent_lock(void);
// Delivers the queued events once the outermost hold is released.
void agent_unlock(void);
// Takes the agent lock for the callback of the running source; FALSE (lock
// released again) when that source was destroyed while the callback waited.
bool agent_lock_for_source(const char* callback_name);

#endif  // TARNWICK_SOCKET_AGENT_LOCK_H_
