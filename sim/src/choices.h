// The host's choices, declared once: every place where the seam leaves the
// host a choice, with its field of HostChoices, its enum, its name, its
// values and one line of help. Everything else is derived from this list:
// the enums and the fields (internal.h), the table behind set_host_choice,
// the help, the values' counts, and the page's table of choices.
//
// SIM_HOST_CHOICES(X) calls X(field, Enum, "name", VALUES, "help")
// once for each choice, in the order of the help. VALUES(V) calls
// V(Enumerator, "text") once for each value, the default first; the order
// of the values is the order of the enum. A text that ends in ":N" takes a
// count ("after:N" is set as "after:3"), which the field's count holds.
// The help is Markdown: code spans in backquotes, which the printed help
// drops.
#pragma once

#define SIM_ATTACH_VALUES(V) V(Once, "once") V(Counted, "counted")
#define SIM_NONAME_VALUES(V) V(Mixed, "mixed") V(Null, "null") V(Empty, "empty")
#define SIM_RENAME_VALUES(V) V(Refuse, "refuse") V(Unique, "unique")
#define SIM_DELETE_VALUES(V) \
    V(Today, "today") V(UnlinkFirst, "unlink-first") V(KeepSubs, "keep-subs") V(BoxFirst, "box-first")
#define SIM_ATTR_SENDER_VALUES(V) V(Both, "both") V(Box, "box")
#define SIM_SERVICE_VALUES(V) V(QelemFirst, "qelem-first") V(InOrder, "in-order")
#define SIM_FILING_VALUES(V) V(Now, "now") V(AfterN, "after:N") V(Never, "never")
#define SIM_ZERO_BLOCK_VALUES(V) V(Block, "block") V(Null, "null")
#define SIM_UNIQUE_VALUES(V) V(Scrambled, "scrambled") V(Sequential, "sequential")

#define SIM_HOST_CHOICES(X)                                                                                          \
    X(attach, AttachChoice, "attach", SIM_ATTACH_VALUES,                                                             \
      "attaching a client to a box it is attached to already: one subscription, or one more per attach (each "       \
      "detach ends one, each notification comes once per subscription)")                                             \
    X(noname, NoNameChoice, "noname", SIM_NONAME_VALUES,                                                             \
      "no name: the empty symbol for a patcher and null for a box, null for both, or the empty symbol for both")     \
    X(rename, RenameChoice, "rename", SIM_RENAME_VALUES,                                                             \
      "renaming a box to a name that another box holds: refused, or the host gives it `name[1]` (`name[2]`, "        \
      "...) and reports success")                                                                                    \
    X(deletion, DeleteChoice, "delete", SIM_DELETE_VALUES,                                                           \
      "deleting a box: `free` to its clients, their subscriptions end, the object, the box; or the box first "       \
      "leaves its patcher's names; or the subscriptions stay (a client that does not detach is reported); or "       \
      "the box is freed before its object")                                                                          \
    X(attr_sender, AttrSenderChoice, "attr-sender", SIM_ATTR_SENDER_VALUES,                                          \
      "the sender of `attr_modified`: the object to its clients and the box to the box's, or the box to both")       \
    X(service, ServiceChoice, "service", SIM_SERVICE_VALUES,                                                         \
      "a `service`: the queue elements and then the deferrals, or both in the order they were set")                  \
    X(filing, FilingChoice, "filing", SIM_FILING_VALUES,                                                             \
      "a new object's box is filed under `#B` when its constructor returns, after N services, or never")             \
    X(zero_block, ZeroBlockChoice, "zero-block", SIM_ZERO_BLOCK_VALUES,                                              \
      "`sysmem_newptr(0)` gives a block of its own, or null")                                                        \
    X(unique, UniqueChoice, "unique", SIM_UNIQUE_VALUES,                                                             \
      "`symbol_unique` walks the nine-digit names in a scrambled order, or in order from `u000000001`")
