// The atoms the X11 back end names: one list for the members, the names interned, the targets.
#pragma once

#include <xcb/xcb.h>

#include <algorithm>
#include <cstddef>

#include "clipboard/text_types.h"

// Each atom with the member of X11Atoms that holds it, in one list, so that the
// names interned and the members filled cannot fall out of step; the text
// targets come from the list the Wayland offer is made of too, with a third
// column the members and names pass over.
#define CLIPIN_X11_ATOMS(ATOM)                 \
  ATOM(clipboard, "CLIPBOARD")                 \
  ATOM(targets, "TARGETS")                     \
  ATOM(timestamp, "TIMESTAMP")                 \
  ATOM(multiple, "MULTIPLE")                   \
  ATOM(incr, "INCR")                           \
  ATOM(atom_pair, "ATOM_PAIR")                 \
  ATOM(clipboard_manager, "CLIPBOARD_MANAGER") \
  ATOM(save_targets, "SAVE_TARGETS")           \
  ATOM(wm_s0, "WM_S0")                         \
  ATOM(net_wm_name, "_NET_WM_NAME")            \
  CLIPIN_TEXT_TYPES(ATOM)

struct X11Atoms {
#define CLIPIN_X11_ATOM_MEMBER(member, name, ...) xcb_atom_t member;
  CLIPIN_X11_ATOMS(CLIPIN_X11_ATOM_MEMBER)
#undef CLIPIN_X11_ATOM_MEMBER
};

// Every atom's name and the member it goes into.
struct X11AtomName {
  const char* name;
  xcb_atom_t X11Atoms::*member;
};
inline constexpr X11AtomName kX11AtomNames[] = {
#define CLIPIN_X11_ATOM_NAME(member, name, ...) {name, &X11Atoms::member},
    CLIPIN_X11_ATOMS(CLIPIN_X11_ATOM_NAME)
#undef CLIPIN_X11_ATOM_NAME
};

// The targets answered with the text, for a text of `encoding`, in the order TARGETS lists
// them: the same list says what TARGETS offers, what is converted and what a clipboard
// manager is asked to save.
using X11TextTargetList = TextTypeList<xcb_atom_t>;

inline X11TextTargetList X11TextTargets(const X11Atoms& a, TextEncoding encoding) {
  X11TextTargetList list;
#define CLIPIN_X11_TEXT_TARGET(member, name, promises_utf8) \
  if (OffersTextType(promises_utf8, encoding)) list.Add(a.member);
  CLIPIN_TEXT_TYPES(CLIPIN_X11_TEXT_TARGET)
#undef CLIPIN_X11_TEXT_TARGET
  return list;
}

inline bool IsX11TextTarget(const X11Atoms& a, TextEncoding encoding, xcb_atom_t target) {
  X11TextTargetList targets = X11TextTargets(a, encoding);
  return std::find(targets.begin(), targets.end(), target) != targets.end();
}
