// ActionTracker: the table of the engine actions that have started and not yet
// ended, rooted in the permanent action "MAIN" (id 0). One global instance,
// gActionTracker.
//
// Owns the table and every action in it, and the ended actions that still have
// children (out of the table, freed with their last child). A caller keeps the
// id of its current action in a variable of its own; spawn() replaces it with
// the new child's id, endAction() puts the parent's id back. Unknown or stale
// ids change nothing. Every start, end and error is a trace record of group
// LOGUTIL at threshold 150; the tracker writes nothing else anywhere. It has no
// lock: it serves one request thread, and a Params is filled and passed on that
// thread without anything in between.
#pragma once

#include <map>
#include <string>

class ActionTracker {
 public:
  // The argument record of one start or end.
  struct Params {
    int line = 0;
    const char* function = nullptr;
    unsigned* actionId = nullptr;  // the caller's action id variable
    void* context = nullptr;

    // Stores the id variable and the context and formats the start text into
    // outputBuffer (cut to 511 characters).
    Params& multiArgStart(unsigned& actionId, void* context, const char* format, ...)
        __attribute__((format(printf, 4, 5)));
    // Stores the id variable only (the context stays as it is, 0 in a fresh
    // Params) and formats the end text into outputBuffer.
    Params& multiArgEnd(unsigned& actionId, void* context, const char* format, ...)
        __attribute__((format(printf, 4, 5)));

    // The text the last multiArgStart or multiArgEnd formatted; shared by all.
    static char outputBuffer[512];
  };

  ActionTracker();
  ~ActionTracker();
  ActionTracker(const ActionTracker&) = delete;
  ActionTracker& operator=(const ActionTracker&) = delete;

  // Starts a child of the action whose id *params.actionId holds; always 0.
  int spawn(const Params& params);
  // Ends the action whose id *params.actionId holds; always 0.
  int endAction(const Params& params);
  // Actions created and not yet freed, the root excluded.
  int activeActionCount() const { return m_LiveActions; }
  // One status record per action in the table, the root excluded.
  void dumpActiveActions() const;

 private:
  struct Action {
    unsigned id = 0;
    Action* parent = nullptr;
    int children = 0;
    void* context = nullptr;
    std::string name;
    bool ended = false;
  };

  // Frees the action and, walking up, each ended ancestor without children.
  void release(Action* action);

  std::map<unsigned, Action*> m_Actions;
  Action m_Root;
  unsigned m_NextId;
  int m_LiveActions;
};

extern ActionTracker gActionTracker;
