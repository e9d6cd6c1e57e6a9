#pragma once

#include "ZedraScene/Export.h"

#include "ZedraScene/StateRenderable.h"
#include "ZedraScene/Transform.h"
#include "ZedraScene/VisibleRenderable.h"

#include "Zedra/Data.h"
#include "Zedra/InternedString.h"

#include <string>
#include <vector>

namespace ZedraScene
{

class ZEDRASCENE_API Group;
ZEDRA_DECLARE_PTR(Group)

/// A node of a scene graph held in memory: an optional transform, ordered state applied to the
/// children, ordered children, and a non-owning link to the group whose children list holds it.
///
/// The graph is a tree. A group child stands in one children list only (`addChild` moves it), and
/// a group is never added below itself, so the walks along children and parents always end.
/// Other children may stand in several lists, and several times in one list.
class ZEDRASCENE_API Group : public VisibleRenderable
{
public:
    ZEDRA_DECLARE_OBJECT(Group, VisibleRenderable)

    using StateContainer = std::vector<StateRenderablePtr>;
    using ChildContainer = std::vector<VisibleRenderablePtr>;

    Group();
    /// Every group child that outlives this group is left without a parent.
    ~Group() override;

    /// Null when there is none.
    Transform* getTransform() { return m_transform.get(); }
    const Transform* getTransform() const { return m_transform.get(); }
    /// Shares `transform` rather than copying it; null removes the transform.
    void setTransform(TransformPtr transform) { m_transform = std::move(transform); }
    /// The transform at `time`, or the identity without one.
    Imath::M44f transformMatrix(float time = 0.0f) const;
    /// This group's transform followed by each ancestor's, up to the root.
    Imath::M44f globalTransformMatrix(float time = 0.0f) const;

    /// Appends `state`, which must be neither null nor a `Transform`.
    void addState(StateRenderablePtr state);
    /// Removes the first entry that is this very object.
    void removeState(StateRenderablePtr state);
    void clearState();
    const StateContainer& state() const { return m_state; }

    /// The stored value of the attribute, searching the `AttributeState`s of this group from last to
    /// first and then those of each ancestor; null when none holds it. No copy is made.
    const Zedra::Data* getAttribute(const std::string& name) const;
    /// Stores a copy of `value` in this group's own state: in the first `AttributeState` that holds
    /// the name, else in the last `AttributeState`, else in a new one appended to the state.
    void setAttribute(const std::string& name, Zedra::ConstDataPtr value);

    /// Appends `child`. A group child first leaves its current parent; a group that is this one or
    /// one of its ancestors is refused, since it would become its own descendant.
    void addChild(VisibleRenderablePtr child);
    /// Removes the first entry that is this very object.
    void removeChild(VisibleRenderablePtr child);
    void clearChildren();
    const ChildContainer& children() const { return m_children; }

    /// Null for a group that no other group holds.
    Group* parent() { return m_parent; }
    const Group* parent() const { return m_parent; }

    /// Renders inside an attribute block.
    void render(Renderer* renderer) const override;
    /// The transform, the state and then the children, inside an attribute block only when
    /// `inAttributeBlock` is true. The caller holds the renderer through a reference-counted pointer.
    void render(Renderer* renderer, bool inAttributeBlock) const;
    void renderState(Renderer* renderer) const;
    void renderChildren(Renderer* renderer) const;

    /// The union of the children's bounds, moved by the transform at time 0.
    Imath::Box3f bound() const override;

    /// Orders stored entry names by their decimal value (a name that is not a number counts as 0),
    /// restoring the list order of a saved group.
    static bool entryListCompare(const Zedra::InternedString& a, const Zedra::InternedString& b);

    static const unsigned int m_ioVersion = 0;

private:
    TransformPtr m_transform;
    Group* m_parent;
    StateContainer m_state;
    ChildContainer m_children;
};

} // namespace ZedraScene
