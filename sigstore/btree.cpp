// The signature store's B-tree operations: find, search, walk in key
// order, add (with the split of a full page at 25, or at 49 when keys come
// in ascending order, and the last pages evened out at the end) and delete (with
// predecessor replacement, borrowing, merging and the collapse of an empty
// root). Pages come from the page cache (pagecache.cpp).
#include <algorithm>
#include <cstring>
#include <string>

#include "common/codec.h"
#include "common/run_end.h"
#include "sigstore/store.h"
#include "sigstore/store_impl.h"

namespace tovak {

using namespace sigstore_detail;

namespace {

// ---- Keys ----------------------------------------------------------------

struct Key {
  // Borrows the bytes of the caller's string, so it is valid only while that string lives; after
  // CutKey, Length is at most the store's KeyLength.
  const uint8_t* Bytes;
  size_t Length;
};

// Keys longer than KeyLength are cut to it, so two keys sharing their first KeyLength bytes are
// one key to every operation here.
Key CutKey(const SignatureStore& store, std::string_view key) {
  return Key{reinterpret_cast<const uint8_t*>(key.data()), std::min<size_t>(key.size(), store.KeyLength)};
}

// Orders bytes as memcmp does, then puts the shorter of two equal prefixes first: "ab" against
// "abc" gives -1. The n == 0 test keeps an empty key's pointer out of memcmp.
int CompareBytes(const uint8_t* a, size_t a_len, const uint8_t* b, size_t b_len) {
  const size_t n = std::min(a_len, b_len);
  const int c = n == 0 ? 0 : std::memcmp(a, b, n);
  if (c != 0) return c < 0 ? -1 : 1;
  if (a_len == b_len) return 0;
  return a_len < b_len ? -1 : 1;
}

// Compares the searched key (and, with duplicates allowed, its data) with
// an item.
int CompareItem(const SignatureStore& store, Key key, int32_t data, const StoreItem& item) {
  int c = CompareBytes(key.Bytes, key.Length, item.Key.data(), item.KeyLength);
  // With duplicates allowed, items order by key and then by data, so one key can be stored once
  // for each distinct data value.
  if (c == 0 && store.AllowDuplicates) c = data < item.Data ? -1 : (data > item.Data ? 1 : 0);
  return c;
}

StoreItem MakeItem(Key key, int32_t data) {
  StoreItem item;
  item.Data = data;
  item.RightChild = 0;
  item.KeyLength = static_cast<uint8_t>(key.Length);
  if (key.Length > 0) std::memcpy(item.Key.data(), key.Bytes, key.Length);
  return item;
}

std::string ItemKey(const StoreItem& item) {
  return std::string(reinterpret_cast<const char*>(item.Key.data()), item.KeyLength);
}

// Pointer position i: 0 (or below) is LeftChild, and i is the subtree right of item i; i is
// clamped to kPageCapacity.
int32_t ChildAt(const StorePage& page, int32_t i) {
  if (i <= 0) return page.LeftChild;
  return page.Items[std::min<int32_t>(i, kPageCapacity)].RightChild;
}

struct SearchResult {
  int32_t l = 1, r = 0, k = 0;
  bool found = false;
};

// Binary search over items 1..ItemCount. On a match k is the item and l - r is 2; otherwise r ends
// at the last item below the key, or 0 if there is none. Items 10, 20, 30 with key 25 run k=2
// (l=3), then k=3 (r=2), so the descent goes right of item 20.
SearchResult SearchPage(const SignatureStore& store, const StorePage& page, Key key, int32_t data) {
  SearchResult res;
  res.l = 1;
  res.r = page.ItemCount;
  do {
    res.k = (res.l + res.r) / 2;
    const int c = CompareItem(store, key, data, page.Items[res.k]);
    if (c <= 0) res.r = res.k - 1;
    if (c >= 0) res.l = res.k + 1;
  } while (res.r >= res.l);
  res.found = res.l - res.r > 1;
  return res;
}

// Caps each descent at kStorePathLevels levels; a deeper one is taken as damaged page links and
// ends the run with the damaged status.
void CheckDepth(const SignatureStore& store, int depth) {
  if (depth > kStorePathLevels) EndWithStatus(kStatusDamaged, TK_AT, store.FileName);
}

// ---- Find and walk -------------------------------------------------------

bool Locate(SignatureStore& store, Key key, int32_t& data) {
  // Descends from the root, recording for each level the page and the item the walk stands at, so
  // that StoreNext can continue from the result.
  g_sigstore.ok = false;
  store.PathDepth = 0;
  int32_t p = store.Root;
  bool found = false;
  while (p != 0 && !found) {
    CheckDepth(store, store.PathDepth + 1);
    ++store.PathDepth;
    store.Path[store.PathDepth].PageNo = p;
    const StorePage& page = PageOf(GetPage(store, p));
    SearchResult res = SearchPage(store, page, key, 0);
    if (res.found) {
      data = page.Items[res.k].Data;
      res.r = res.k;
      found = true;
    }
    p = ChildAt(page, res.r);
    // On a match r was set to k, so the path ends at the found item; otherwise it is the last item
    // below the key on this page.
    store.Path[store.PathDepth].ItemNo = res.r;
  }
  // Drops levels where no item lies below the key, leaving the top entry at the largest item below
  // it; with none, the path empties and StoreNext starts from the smallest key.
  if (!found && store.PathDepth > 0) {
    while (store.PathDepth > 1 && store.Path[store.PathDepth].ItemNo == 0) --store.PathDepth;
    if (store.Path[store.PathDepth].ItemNo == 0) store.PathDepth = 0;
  }
  g_sigstore.ok = found;
  return found;
}

// ---- Add -----------------------------------------------------------------

struct AddState {
  // Set while an item still has to be placed one level up: either the new item from below a leaf
  // or the middle item of a split.
  bool Pending = false;
  StoreItem Item;
};

// Inserts the pending item after position r of page s, splitting a full
// page: the middle item goes up as the new pending item (with keys in
// ascending order, the page's last item).
void InsertPending(SignatureStore& store, int32_t s, int32_t r, AddState& st) {
  StorePage& page = PageOf(s);
  if (page.ItemCount < kPageCapacity) {
    for (int32_t i = page.ItemCount; i >= r + 1; --i) page.Items[i + 1] = page.Items[i];
    page.Items[r + 1] = st.Item;
    ++page.ItemCount;
    st.Pending = false;
    MarkChanged(s);
    return;
  }
  const int32_t ns = NewPage(store);  // page s was just used: it stays cached
  StorePage& right = PageOf(ns);
  StoreItem up;
  // Only a key above every item of a full page counts as appended; any other split halves the
  // page.
  const bool appended = store.AppendInOrder && r == kPageCapacity;
  if (appended) {
    // Keys arriving in ascending order: the page keeps all but its last
    // item, which goes up, and the new key starts the next page.
    up = page.Items[kPageCapacity];
    right.Items[1] = st.Item;
  } else if (r <= kMinItems) {
    if (r == kMinItems) {
      up = st.Item;
    } else {
      up = page.Items[kMinItems];
      for (int32_t i = kMinItems - 1; i >= r + 1; --i) page.Items[i + 1] = page.Items[i];
      page.Items[r + 1] = st.Item;
    }
    for (int32_t i = 1; i <= kMinItems; ++i) right.Items[i] = page.Items[i + kMinItems];
  } else {
    // The new item lands in the right page. If kMinItems were 25, r = 30 would send item 26 up,
    // fill right 1..4 from items 27..30, put the new item at 5 and then add items 31..50.
    r -= kMinItems;
    up = page.Items[kMinItems + 1];
    for (int32_t i = 1; i <= r - 1; ++i) right.Items[i] = page.Items[i + kMinItems + 1];
    right.Items[r] = st.Item;
    for (int32_t i = r + 1; i <= kMinItems; ++i) right.Items[i] = page.Items[i + kMinItems];
  }
  page.ItemCount = appended ? kPageCapacity - 1 : kMinItems;
  right.ItemCount = appended ? 1 : kMinItems;
  // The item going up hands its old subtree to the new page as LeftChild and then points at that
  // page by page number, not by the cache slot NewPage returned.
  right.LeftChild = up.RightChild;
  up.RightChild = g_cache.Slots[ns].PageNo;
  st.Item = up;
  MarkChanged(ns);
  MarkChanged(s);
}

// Page 0 means below a leaf, where the new item becomes pending; on the way back up, each level
// inserts the pending item right of res.r. An exact match clears ok and adds nothing.
void AddAt(SignatureStore& store, int32_t page_no, Key key, int32_t data, AddState& st, int depth) {
  if (page_no == 0) {
    st.Pending = true;
    st.Item = MakeItem(key, data);
    return;
  }
  CheckDepth(store, depth);
  int32_t s = GetPage(store, page_no);
  const SearchResult res = SearchPage(store, PageOf(s), key, data);
  if (res.found) {
    g_sigstore.ok = false;
    st.Pending = false;
    return;
  }
  AddAt(store, ChildAt(PageOf(s), res.r), key, data, st, depth + 1);
  if (!st.Pending) return;
  s = GetPage(store, page_no);  // the descent may have evicted it
  InsertPending(store, s, res.r, st);
}

// ---- Delete --------------------------------------------------------------

// Repairs child page `child_no` (24 items) at pointer position r of its
// parent, borrowing from or merging with a sibling.
void Underflow(SignatureStore& store, int32_t parent_no, int32_t child_no, int32_t r, bool& too_small) {
  // child_no sits at pointer position r and holds 24 items. Its right sibling is used when there
  // is one, else its left; k, half of the sibling's surplus over 24, is how many items move, and a
  // k of 0 merges the two.
  const int32_t ps = GetPage(store, parent_no);
  const int32_t cs = GetPage(store, child_no);
  StorePage& parent = PageOf(ps);
  StorePage& child = PageOf(cs);
  if (r < parent.ItemCount) {
    const int32_t s_no = parent.Items[r + 1].RightChild;
    const int32_t ss = GetPage(store, s_no);  // three slots in a row: none evicts another
    StorePage& sib = PageOf(ss);
    const int32_t m = sib.ItemCount;
    // A sibling of 30 gives k = 3: the separator and sibling items 1..2 join the child, making 27;
    // sibling item 3 becomes the separator, and the sibling keeps 27.
    const int32_t k = (m - 24) / 2;
    child.Items[25] = parent.Items[r + 1];
    child.Items[25].RightChild = sib.LeftChild;
    if (k > 0) {
      for (int32_t i = 1; i <= k - 1; ++i) child.Items[25 + i] = sib.Items[i];
      parent.Items[r + 1] = sib.Items[k];
      parent.Items[r + 1].RightChild = s_no;
      sib.LeftChild = sib.Items[k].RightChild;
      for (int32_t i = 1; i <= m - k; ++i) sib.Items[i] = sib.Items[i + k];
      sib.ItemCount = static_cast<uint8_t>(m - k);
      child.ItemCount = static_cast<uint8_t>(24 + k);
      too_small = false;
      MarkChanged(ss);
    } else {
      // Merge: 24 child items, the separator at 25 and the sibling's items at 26..50 fill the
      // page; the parent drops the separator and the sibling page is returned.
      for (int32_t i = 1; i <= 25; ++i) child.Items[25 + i] = sib.Items[i];
      for (int32_t i = r + 1; i <= parent.ItemCount - 1; ++i) parent.Items[i] = parent.Items[i + 1];
      child.ItemCount = kPageCapacity;
      --parent.ItemCount;
      ReturnPage(store, ss);
      too_small = parent.ItemCount < kMinItems;
    }
    MarkChanged(cs);
  } else {
    if (r < 1) EndWithStatus(kStatusDamaged, TK_AT, store.FileName);
    const int32_t s_no = ChildAt(parent, r - 1);
    const int32_t ss = GetPage(store, s_no);
    StorePage& sib = PageOf(ss);
    const int32_t m = sib.ItemCount;
    const int32_t k = (m - 24) / 2;
    if (k > 0) {
      // The rotation from the left shifts the child up k places, puts the separator at k with the
      // child's old LeftChild, and fills 1..k-1 from the sibling's tail.
      for (int32_t i = 24; i >= 1; --i) child.Items[i + k] = child.Items[i];
      child.Items[k] = parent.Items[r];
      child.Items[k].RightChild = child.LeftChild;
      for (int32_t i = 1; i <= k - 1; ++i) child.Items[i] = sib.Items[m - k + 1 + i];
      child.LeftChild = sib.Items[m - k + 1].RightChild;
      parent.Items[r] = sib.Items[m - k + 1];
      parent.Items[r].RightChild = child_no;
      sib.ItemCount = static_cast<uint8_t>(m - k);
      child.ItemCount = static_cast<uint8_t>(24 + k);
      too_small = false;
      MarkChanged(cs);
      // The sibling lost items too: written back like the child, or its old
      // item count would come back from the file.
      MarkChanged(ss);
    } else {
      // The separator was the parent's last item, so a decrement removes it; the child's items
      // join the sibling and the child page is returned.
      sib.Items[m + 1] = parent.Items[r];
      sib.Items[m + 1].RightChild = child.LeftChild;
      for (int32_t i = 1; i <= 24; ++i) sib.Items[m + 1 + i] = child.Items[i];
      sib.ItemCount = kPageCapacity;
      --parent.ItemCount;
      ReturnPage(store, cs);
      too_small = parent.ItemCount < kMinItems;
      MarkChanged(ss);
    }
  }
  MarkChanged(ps);
}

// Replaces item k of page found_no by the largest key of the subtree c.
void ReplaceByPredecessor(SignatureStore& store, int32_t c, int32_t found_no, int32_t k, bool& too_small,
                          int depth) {
  // Follows rightmost pointers from c down to a leaf, whose last item replaces item k while
  // keeping that slot's RightChild. On the way back, each underfull page is at position count, the
  // last one, so Underflow borrows from its left sibling.
  CheckDepth(store, depth);
  const int32_t cs = GetPage(store, c);
  const int32_t count = PageOf(cs).ItemCount;
  const int32_t q = PageOf(cs).Items[count].RightChild;
  if (q != 0) {
    ReplaceByPredecessor(store, q, found_no, k, too_small, depth + 1);
    if (too_small) Underflow(store, c, q, count, too_small);
    return;
  }
  const int32_t fs = GetPage(store, found_no);
  StorePage& leaf = PageOf(cs);
  StorePage& found = PageOf(fs);
  StoreItem last = leaf.Items[count];
  last.RightChild = found.Items[k].RightChild;
  found.Items[k] = last;
  --leaf.ItemCount;
  too_small = leaf.ItemCount < kMinItems;
  MarkChanged(cs);
  MarkChanged(fs);
}

// data is an input (the tie-break when duplicates are allowed) and an output (the removed item's
// data); too_small reports that page_no fell below kMinItems.
void DeleteAt(SignatureStore& store, int32_t page_no, Key key, int32_t& data, bool& too_small, int depth) {
  if (page_no == 0) {
    g_sigstore.ok = false;
    too_small = false;
    return;
  }
  CheckDepth(store, depth);
  const int32_t s = GetPage(store, page_no);
  const SearchResult res = SearchPage(store, PageOf(s), key, data);
  // On a match r is k - 1, so c is the subtree left of the found item, and its largest key is the
  // predecessor.
  const int32_t c = ChildAt(PageOf(s), res.r);
  if (!res.found) {
    DeleteAt(store, c, key, data, too_small, depth + 1);
    if (too_small) Underflow(store, page_no, c, res.r, too_small);
    return;
  }
  StorePage& page = PageOf(s);
  data = page.Items[res.k].Data;
  // A leaf item goes by closing the gap; an inner item keeps its subtrees, so it is replaced by
  // its predecessor instead.
  if (c == 0) {
    --page.ItemCount;
    too_small = page.ItemCount < kMinItems;
    for (int32_t i = res.k; i <= page.ItemCount; ++i) page.Items[i] = page.Items[i + 1];
    MarkChanged(s);
    return;
  }
  ReplaceByPredecessor(store, c, page_no, res.k, too_small, depth + 1);
  if (too_small) Underflow(store, page_no, c, res.r, too_small);
}

}  // namespace

// Walks the rightmost path and, at each level, moves items from the left sibling through the
// parent until the last child reaches kMinItems; if the sibling would fall below that, their
// surplus is split evenly instead.
void sigstore_detail::FillRightEdge(SignatureStore& store) {
  int32_t parent_no = store.Root;
  for (int depth = 1; parent_no != 0; ++depth) {
    CheckDepth(store, depth);
    const int32_t ps = GetPage(store, parent_no);
    StorePage& parent = PageOf(ps);
    const int32_t r = parent.ItemCount;
    const int32_t child_no = ChildAt(parent, r);
    if (child_no == 0 || r < 1) return;
    const int32_t cs = GetPage(store, child_no);
    StorePage& child = PageOf(cs);
    const int32_t k = child.ItemCount;
    const int32_t sib_no = ChildAt(parent, r - 1);
    const int32_t ss = GetPage(store, sib_no);  // three slots in a row: none evicts another
    StorePage& sib = PageOf(ss);
    const int32_t m = sib.ItemCount;
    // Items that move from the sibling through the parent into the child.
    int32_t n = kMinItems - k;
    // If kMinItems were 25: a sibling of 49 and a child of 1 give n = 24, leaving both at 25; a
    // sibling of 30 and a child of 5 give n = 12, leaving 18 and 17.
    if (m - n < kMinItems) n = (m - k) / 2;
    if (n > 0) {
      for (int32_t i = k; i >= 1; --i) child.Items[i + n] = child.Items[i];
      child.Items[n] = parent.Items[r];
      child.Items[n].RightChild = child.LeftChild;
      for (int32_t i = 1; i <= n - 1; ++i) child.Items[i] = sib.Items[m - n + 1 + i];
      child.LeftChild = sib.Items[m - n + 1].RightChild;
      parent.Items[r] = sib.Items[m - n + 1];
      parent.Items[r].RightChild = child_no;
      sib.ItemCount = static_cast<uint8_t>(m - n);
      child.ItemCount = static_cast<uint8_t>(k + n);
      MarkChanged(ss);
      MarkChanged(cs);
      MarkChanged(ps);
    }
    parent_no = child_no;
  }
}

bool StoreFind(SignatureStore& store, int32_t& data, std::string_view key) {
  return Locate(store, CutKey(store, key), data);
}

// Descends the leftmost spine of the current item's right subtree (or of the root when the path is
// empty), climbs out of used-up pages, then steps to the next item. At the end the path empties
// and false is returned, so the next call starts over.
bool StoreNext(SignatureStore& store, int32_t& data, std::string& key) {
  int32_t p;
  if (store.PathDepth > 0) {
    const StorePathEntry& at = store.Path[store.PathDepth];
    p = ChildAt(PageOf(GetPage(store, at.PageNo)), at.ItemNo);
  } else {
    p = store.Root;
  }
  while (p != 0) {
    CheckDepth(store, store.PathDepth + 1);
    ++store.PathDepth;
    store.Path[store.PathDepth] = StorePathEntry{p, 0};
    p = PageOf(GetPage(store, p)).LeftChild;
  }
  if (store.PathDepth > 0) {
    int32_t s = GetPage(store, store.Path[store.PathDepth].PageNo);
    while (store.PathDepth > 1 && store.Path[store.PathDepth].ItemNo == PageOf(s).ItemCount) {
      --store.PathDepth;
      s = GetPage(store, store.Path[store.PathDepth].PageNo);
    }
    StorePathEntry& at = store.Path[store.PathDepth];
    if (at.ItemNo < PageOf(s).ItemCount) {
      ++at.ItemNo;
      const StoreItem& item = PageOf(s).Items[at.ItemNo];
      key = ItemKey(item);
      data = item.Data;
    } else {
      store.PathDepth = 0;
    }
  }
  g_sigstore.ok = store.PathDepth != 0;
  return g_sigstore.ok;
}

bool StoreSearch(SignatureStore& store, int32_t& data, std::string& key) {
  // key is cut in place; when there is no exact match, the first larger key and its data come back
  // in key and data.
  if (key.size() > store.KeyLength) key.resize(store.KeyLength);
  if (Locate(store, CutKey(store, key), data)) return true;
  return StoreNext(store, data, key);
}

void StoreRewind(SignatureStore& store) { store.PathDepth = 0; }

bool StoreAdd(SignatureStore& store, int32_t data, std::string_view key) {
  g_sigstore.ok = true;
  AddState st;
  AddAt(store, store.Root, CutKey(store, key), data, st, 1);
  // An item still pending above the root becomes a one-item root over the old root; this is how
  // the tree grows, and how an empty tree gets its first page.
  if (st.Pending) {
    const int32_t s = NewPage(store);
    StorePage& root = PageOf(s);
    root.ItemCount = 1;
    root.LeftChild = store.Root;
    root.Items[1] = st.Item;
    MarkChanged(s);
    store.Root = g_cache.Slots[s].PageNo;
  }
  store.PathDepth = 0;
  const bool added = g_sigstore.ok;
  // ok is set again after NoteAdd, so the caller sees the outcome of the add.
  if (added) NoteAdd(store, key, data);
  g_sigstore.ok = added;
  return added;
}

bool StoreDelete(SignatureStore& store, int32_t& data, std::string_view key) {
  g_sigstore.ok = true;
  bool too_small = false;
  DeleteAt(store, store.Root, CutKey(store, key), data, too_small, 1);
  // A root left with no items gives way to its LeftChild, which is 0 when the emptied root was a
  // leaf.
  if (too_small && store.Root != 0) {
    const int32_t s = GetPage(store, store.Root);
    if (PageOf(s).ItemCount == 0) {
      store.Root = PageOf(s).LeftChild;
      ReturnPage(store, s);
    }
  }
  store.PathDepth = 0;
  const bool deleted = g_sigstore.ok;
  if (deleted) NoteDelete(store, key);
  g_sigstore.ok = deleted;
  return deleted;
}

}  // namespace tovak
