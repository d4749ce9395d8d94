/*
 * Keeps a tree of running actions and traces each start and end. A caller first formats its text
 * with multiArgStart or multiArgEnd, then passes the Params to spawn or endAction, which finds the
 * action through the caller's id variable and rewrites that variable. The text travels in one
 * static buffer, so no other formatting may come between the two calls. The child count of each
 * action decides when release() may free it.
 */
#include "Utils/ActionTracker.h"

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <set>

#include "Utils/trq_sequence/TracePoint.h"

char ActionTracker::Params::outputBuffer[512];

namespace {
// Contexts are printed with "%llx" (all pointer bits where long is 32 bits).
unsigned long long ContextValue(const void* context) {
  return static_cast<unsigned long long>(reinterpret_cast<std::uintptr_t>(context));
}
}  // namespace

ActionTracker::Params& ActionTracker::Params::multiArgStart(unsigned& id, void* ctx,
                                                            const char* format, ...) {
  actionId = &id;
  context = ctx;
  va_list args;
  va_start(args, format);
  std::vsnprintf(outputBuffer, sizeof outputBuffer, format, args);
  va_end(args);
  return *this;
}

ActionTracker::Params& ActionTracker::Params::multiArgEnd(unsigned& id, void* ctx,
                                                          const char* format, ...) {
  (void)ctx;
  actionId = &id;
  va_list args;
  va_start(args, format);
  std::vsnprintf(outputBuffer, sizeof outputBuffer, format, args);
  va_end(args);
  return *this;
}

ActionTracker::ActionTracker() : m_NextId(1), m_LiveActions(0) {
  m_Root.name = "MAIN";
  // The table points at a member here, not at heap memory, which is why the destructor and
  // release() both stop at the root.
  m_Actions[0] = &m_Root;
}

// Actions still alive at exit are freed with the table. Each is either in the
// table or an ended ancestor of one that is, so walking up from the table's
// entries finds them all.
ActionTracker::~ActionTracker() {
  std::set<Action*> alive;
  // A failed insert means this ancestor and those above it were already collected, so siblings do
  // not walk the shared path twice.
  for (const auto& entry : m_Actions)
    for (Action* a = entry.second; a && a != &m_Root && alive.insert(a).second; a = a->parent) {
    }
  // Deleting waits until the walk is over, because the walk still reads parent links.
  for (Action* a : alive) delete a;
  m_Actions.clear();
}

int ActionTracker::spawn(const Params& params) {
  if (!params.actionId) return 0;
  const unsigned id = *params.actionId;
  // This id gets its own record, which also names the calling function and line.
  if (id == 0xFFFFFFFFu) {
    TRQ_MSG(LOGUTIL, 150, "ActionError unknown actid=ffffffff func=%s line=%d context=%llx\n",
            params.function, params.line, ContextValue(params.context));
    return 0;
  }
  auto found = m_Actions.find(id);
  if (found == m_Actions.end()) {
    TRQ_MSG(LOGUTIL, 150, "ActionError: could not find action id %u. Context=%llx\n", id,
            ContextValue(params.context));
    return 0;
  }
  Action* parent = found->second;
  Action* action = new Action;
  // Ids start at 1 because 0 is the root's.
  action->id = m_NextId;
  action->parent = parent;
  action->context = params.context;
  // Copied, since the next multiArgStart or multiArgEnd overwrites the buffer.
  action->name = Params::outputBuffer;
  ++m_LiveActions;
  // This count keeps the parent in memory if it ends before the child does.
  ++parent->children;
  m_Actions[action->id] = action;
  TRQ_MSG(LOGUTIL, 150, "action-spawn actid=%u parentid=%u context=%llx [%s]-->[%s]\n", action->id,
          parent->id, ContextValue(action->context), parent->name.c_str(), Params::outputBuffer);
  *params.actionId = action->id;
  ++m_NextId;
  return 0;
}

int ActionTracker::endAction(const Params& params) {
  if (!params.actionId) return 0;
  const unsigned id = *params.actionId;
  auto found = m_Actions.find(id);
  if (found == m_Actions.end()) {
    TRQ_MSG(LOGUTIL, 150, "ActionError: could not find action id %u. Context=%llx\n", id,
            ContextValue(params.context));
    return 0;
  }
  Action* action = found->second;
  // Ending id 0 takes the other path: it is traced, but the root stays in the table and the
  // caller's id is unchanged.
  if (action->parent) {
    Action* parent = action->parent;
    TRQ_MSG(LOGUTIL, 150,
            "action-end actid=%u parentid=%u context=%llx parentctx=%llx [%s : %s]-->[%s]\n",
            action->id, parent->id, ContextValue(action->context), ContextValue(parent->context),
            action->name.c_str(), Params::outputBuffer, parent->name.c_str());
    *params.actionId = parent->id;
    action->ended = true;
    m_Actions.erase(found);
    // This comes last because it may free both the action and its parent, whose id has been handed
    // to the caller above.
    release(action);
    return 0;
  }
  TRQ_MSG(LOGUTIL, 150, "action-end actid=%u parent=(nil) context=%llx [%s : %s]-->[None]\n",
          action->id, ContextValue(action->context), action->name.c_str(), Params::outputBuffer);
  // Only the root has no parent, and the root is never freed.
  return 0;
}

void ActionTracker::release(Action* action) {
  // Example: action 1 has child 2. Ending 1 first leaves it allocated with children 1. Ending 2
  // then frees 2, lowers the count of 1 to 0 and frees 1 as well, taking m_LiveActions from 2 to
  // 0.
  while (action && action != &m_Root && action->ended && action->children == 0) {
    Action* parent = action->parent;
    if (parent) --parent->children;
    --m_LiveActions;
    delete action;
    action = parent;
  }
}

void ActionTracker::dumpActiveActions() const {
  // The next id is still 1 only if nothing was ever spawned.
  if (m_NextId == 1) return;
  for (const auto& [id, action] : m_Actions) {
    if (action == &m_Root) continue;
    TRQ_MSG(LOGUTIL, 150, "action-status id=%d active=%d context=%llx children=%d desc=[%s]\n",
            static_cast<int>(id), action->ended ? 0 : 1, ContextValue(action->context),
            action->children, action->name.c_str());
  }
}
