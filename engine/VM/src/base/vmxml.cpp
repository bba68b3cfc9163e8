// SPDX-License-Identifier: GPL-2.0-or-later
#include "engine/VM/src/base/vmxml.h"

#include <new>

#include "engine/VM/src/base/vmstatus.h"
#include "engine/VM/src/base/vmtext.h"

namespace VM {

namespace {

// What every node and attribute of one document shares.
struct Owner {
  OMVL::CLog* log;
  OMVL::CMemoryManager* mem;

  // A private copy of `text` (none for null); false when it cannot be made.
  bool Copy(const char* text, char** copy) const {
    *copy = nullptr;
    // A null text counts as success, so a node without a name or data is told apart from one whose
    // copy failed.
    if (!text) return true;
    *copy = static_cast<char*>(mem->Malloc(uint64_t{Strlen(text)} + 1));
    if (!*copy) return false;
    Strcpy(*copy, text);
    return true;
  }
  void FreeText(char* text) const {
    if (text) mem->Free(text);
  }
};

// One link of a node's attribute chain. Its destructor does not free the two texts; whoever
// destroys the attribute must free them first, as FreeNode does.
class InternalXMLAttrib final : public VmXMLAttrib {
 public:
  explicit InternalXMLAttrib(const Owner& owner) : m_owner(owner) {}
  const char* GetName() override { return m_name; }
  const char* GetValue() override { return m_value; }
  VmXMLAttrib* GetNext() override { return m_next; }

  InternalXMLAttrib* m_next = nullptr;
  Owner m_owner;
  char* m_name = nullptr;
  char* m_value = nullptr;
};

// A node in a doubly linked chain of siblings, with `m_child` heading the chain one level down.
// The backward links serve the release of the tree, which climbs by them. Memory comes from the
// owner's manager, so a node ends through FreeNode and not through delete.
class InternalXMLNode final : public VmXMLNode {
 public:
  explicit InternalXMLNode(const Owner& owner) : m_owner(owner) {}

  VmNodeType GetType() override { return m_type; }
  const char* GetName() override { return m_name; }
  const char* GetData() override { return m_data; }
  VmXMLNode* GetChild() override { return m_child; }
  VmXMLNode* GetNext() override { return m_next; }
  VmXMLAttrib* GetAttrib() override { return m_attrib; }
  uint32_t AddNode(VmNodeType type, const char* name, const char* data, VmXMLNode** out) override;
  uint32_t AddAttrib(const char* name, const char* value) override;
  uint32_t GetFlags() override { return m_flags; }
  void SetFlags(uint32_t flags) override { m_flags = flags; }

  InternalXMLNode* m_parent = nullptr;  // set on a first child only
  InternalXMLNode* m_child = nullptr;
  InternalXMLNode* m_prev = nullptr;
  InternalXMLNode* m_next = nullptr;
  // A copy rather than a link to the document, so a node can allocate its children and attributes
  // by itself.
  Owner m_owner;
  VmNodeType m_type = VmNodeType::element;
  char* m_name = nullptr;
  char* m_data = nullptr;
  InternalXMLAttrib* m_attrib = nullptr;
  uint32_t m_flags = 0;
};

// Frees a node with its texts and attributes; the node is unlinked.
void FreeNode(InternalXMLNode* node) {
  // Copied out because the node's own member is gone once its destructor has run, while the
  // manager is still needed to free the block.
  const Owner owner = node->m_owner;
  owner.FreeText(node->m_name);
  owner.FreeText(node->m_data);
  while (InternalXMLAttrib* a = node->m_attrib) {
    // The next link is read before the attribute holding it is freed.
    node->m_attrib = a->m_next;
    owner.FreeText(a->m_name);
    owner.FreeText(a->m_value);
    a->~InternalXMLAttrib();
    owner.mem->Free(a);
  }
  node->~InternalXMLNode();
  owner.mem->Free(node);
}

// Makes a node and appends it to the chain that `first` heads; `parent`
// is the node that owns the chain (null for the document's roots).
uint32_t AppendNode(const Owner& owner, InternalXMLNode*& first, InternalXMLNode* parent,
                    VmNodeType type, const char* name, const char* data, VmXMLNode** out) {
  if (out) *out = nullptr;
  void* block = owner.mem->Malloc(sizeof(InternalXMLNode));
  if (!block) return Report(owner.log, VM_E_NO_MEMORY);
  auto* node = new (block) InternalXMLNode(owner);
  // The constructor leaves both texts null and a failed Copy leaves null as well, so FreeNode can
  // take the half-built node whichever copy failed. Nothing is linked yet, so the tree stays as it
  // was.
  if (!owner.Copy(name, &node->m_name) || !owner.Copy(data, &node->m_data)) {
    FreeNode(node);
    return Report(owner.log, VM_E_NO_MEMORY);
  }
  node->m_type = type;
  if (!first) {
    first = node;
    // Later siblings keep a null parent and reach it by following `m_prev` back to the first one.
    node->m_parent = parent;
  } else {
    // The chain keeps no tail pointer, so each append walks all the siblings already there.
    InternalXMLNode* last = first;
    while (last->m_next) last = last->m_next;
    last->m_next = node;
    node->m_prev = last;
  }
  if (out) *out = node;
  return VM_OK;
}

uint32_t InternalXMLNode::AddNode(VmNodeType type, const char* name, const char* data,
                                  VmXMLNode** out) {
  return AppendNode(m_owner, m_child, this, type, name, data, out);
}

uint32_t InternalXMLNode::AddAttrib(const char* name, const char* value) {
  void* block = m_owner.mem->Malloc(sizeof(InternalXMLAttrib));
  if (!block) return Report(m_owner.log, VM_E_NO_MEMORY);
  auto* attrib = new (block) InternalXMLAttrib(m_owner);
  if (!m_owner.Copy(name, &attrib->m_name) || !m_owner.Copy(value, &attrib->m_value)) {
    // Only the name can be held here: either its own copy failed and it is null, or the value's
    // copy failed and left that one null.
    m_owner.FreeText(attrib->m_name);
    attrib->~InternalXMLAttrib();
    m_owner.mem->Free(attrib);
    return Report(m_owner.log, VM_E_NO_MEMORY);
  }
  // Walks the links themselves rather than the attributes, so an empty chain and a filled one are
  // extended by the same assignment.
  InternalXMLAttrib** end = &m_attrib;
  while (*end) end = &(*end)->m_next;
  *end = attrib;
  return VM_OK;
}

class InternalXMLDoc final : public VmXMLDoc {
 public:
  explicit InternalXMLDoc(const Owner& owner) : m_owner(owner) {}

  uint32_t AddRef() override { return ++m_refs; }
  void Release() override;
  VmXMLNode* GetRoot() override { return m_root; }
  uint32_t AddRoot(VmNodeType type, const char* name, const char* data, VmXMLNode** out) override {
    return AppendNode(m_owner, m_root, nullptr, type, name, data, out);
  }

 private:
  Owner m_owner;
  uint32_t m_refs = 1;
  InternalXMLNode* m_root = nullptr;
};

void InternalXMLDoc::Release() {
  // The count starts at one for the creator, so a single Release without any AddRef already ends
  // the document.
  if (--m_refs != 0) return;
  // Leaf by leaf, going back up through the links the tree already has:
  // no recursion and no memory needed, however deep the tree.
  InternalXMLNode* node = m_root;
  // For a root A with children B and C the walk goes A, B, C and frees C. It steps back to B by
  // `m_prev`, frees it, then reaches A by `m_parent` and frees that last.
  while (node) {
    while (node->m_child || node->m_next) node = node->m_child ? node->m_child : node->m_next;
    InternalXMLNode* back = node->m_prev ? node->m_prev : node->m_parent;
    // Clearing the link that led here is what turns the node behind into a leaf. Without it the
    // next descent would enter freed memory.
    if (node->m_parent) node->m_parent->m_child = nullptr;
    if (node->m_prev) node->m_prev->m_next = nullptr;
    if (node == m_root) m_root = nullptr;
    FreeNode(node);
    node = back ? back : m_root;
  }
  // The document lies in a block of the manager it refers to, so the owner is copied before the
  // destructor ends the member.
  const Owner owner = m_owner;
  this->~InternalXMLDoc();
  owner.mem->Free(this);
}

}  // namespace

uint32_t VmXMLHelper::CreateXML(VmXMLDoc** out) {
  if (!out) return Report(m_log, VM_E_INVALID);
  *out = nullptr;
  void* block = m_mem->Malloc(sizeof(InternalXMLDoc));
  if (!block) return Report(m_log, VM_E_NO_MEMORY);
  *out = new (block) InternalXMLDoc(Owner{m_log, m_mem});
  return VM_OK;
}

// Children are not searched, and comments and text nodes are passed over. To find the next element
// of the same name, call again with the found node's GetNext.
VmXMLNode* VmXMLHelper::FindElementByName(VmXMLNode* node, const char* name) {
  if (!name) return nullptr;
  for (; node; node = node->GetNext())
    if (node->GetType() == VmNodeType::element && node->GetName() &&
        Strcmp(node->GetName(), name) == 0)
      return node;
  return nullptr;
}

// With duplicate names the earliest added attribute is found, since AddAttrib appends.
VmXMLAttrib* VmXMLHelper::FindAttribByName(VmXMLNode* node, const char* name) {
  if (!node || !name) return nullptr;
  for (VmXMLAttrib* a = node->GetAttrib(); a; a = a->GetNext())
    if (a->GetName() && Strcmp(a->GetName(), name) == 0) return a;
  return nullptr;
}

}  // namespace VM
