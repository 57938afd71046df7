/*
 * Holds a triangle mesh in one vector and arranges it under a binary tree of boxes whose nodes
 * point at the triangles instead of copying them. A triangle is itself a leaf of that tree, so
 * boxes and triangles are walked through one node interface. The model embeds the root node and
 * both matrices, and it has room for a single hit, so the hit getters can speak for one query at a
 * time.
 */
#pragma once
// The box tree behind CollisionModel3D; visible for the model's tests and the
// model cache.
#include "shared/mv/collision/collisionmath.h"
#include "shared/mv/collision/collisionmodel.h"

#include <cstdint>
#include <vector>

namespace Morvane {

class Box {
public:
    Box() = default;
    Box(const matVector3& pos, const matVector3& sz) : position(pos), size(sz) {}
    virtual ~Box() = default;
    // Works from the minimum corner: position (1, 0, 0) with size (2, 4, 2) gives (2, 2, 1).
    matVector3 Centre() const { return position + size * 0.5f; }

    matVector3 position{0.0f, 0.0f, 0.0f};  // minimum corner
    matVector3 size{0.0f, 0.0f, 0.0f};
};

class BoxedTriangle;

class BoxTreeNode : public Box {
public:
    using Box::Box;
    virtual bool IsLeaf() const = 0;
    virtual int GetChildCount() const = 0;
    virtual BoxTreeNode* GetChild(int i) const = 0;
    virtual int GetTriangleCount() const = 0;
    virtual BoxedTriangle* GetTriangle(int i) const = 0;
    // A leaf pushes nothing and returns false, so a walk that keeps its own stack learns from this
    // call that it has reached a triangle.
    virtual bool PushChildren(std::vector<const BoxTreeNode*>& stack) const = 0;
};

class BoxedTriangle : public BoxTreeNode, public Triangle {
public:
    BoxedTriangle(const matVector3& a, const matVector3& b, const matVector3& c);
    bool IsLeaf() const override { return true; }
    int GetChildCount() const override { return 0; }
    BoxTreeNode* GetChild(int) const override { return nullptr; }
    int GetTriangleCount() const override { return 1; }
    BoxedTriangle* GetTriangle(int i) const override;
    bool PushChildren(std::vector<const BoxTreeNode*>&) const override { return false; }
};

class BoxTreeInnerNode : public BoxTreeNode {
public:
    using BoxTreeNode::BoxTreeNode;
    ~BoxTreeInnerNode() override;
    // The children are raw pointers with ownership bits; a memberwise copy would leave two nodes
    // claiming the same children. This also makes the model, which holds its root by value,
    // impossible to copy.
    BoxTreeInnerNode(const BoxTreeInnerNode&) = delete;
    BoxTreeInnerNode& operator=(const BoxTreeInnerNode&) = delete;

    bool IsLeaf() const override { return false; }
    int GetChildCount() const override;
    BoxTreeNode* GetChild(int i) const override;
    int GetTriangleCount() const override { return int(m_triangles.size()); }
    BoxedTriangle* GetTriangle(int i) const override;
    bool PushChildren(std::vector<const BoxTreeNode*>& stack) const override;

    // Splits this node's triangles under two children (or keeps them when a
    // split would leave one side empty); the whole subtree, without recursion.
    void Divide();

    BoxTreeNode* m_first = nullptr;
    BoxTreeNode* m_second = nullptr;
    // The child pointers alone do not say who frees them, since a child may be any kind of node; a
    // value of 3 marks both as owned.
    std::uint32_t m_owned = 0;  // bit 0 first child, bit 1 second
    std::vector<BoxedTriangle*> m_triangles;

private:
    void DivideOne(std::vector<BoxTreeInnerNode*>& work);
};

class CollisionModel3DImpl : public CollisionModel3D {
public:
    explicit CollisionModel3DImpl(bool isStatic);
    ~CollisionModel3DImpl() override;

    void ReserveTriangles(int count) override;
    void AddTriangle(const float* p1, const float* p2, const float* p3) override;
    void AddTriangle(float x1, float y1, float z1, float x2, float y2, float z2, float x3, float y3,
                     float z3) override;
    void Finalize() override;
    void ComputeInverse(const float* matrix, float* inverse) override;
    void SetTransform(const float* matrix, const float* inverse) override;
    void SetTransform(const float* matrix) override;
    bool CollideModel(CollisionModel3D& other, int accuracyDepth, int maxTimeMs, const float* otherTransform) override;
    bool CollideRay(const float* origin, const float* direction, bool closest, float segmentStart,
                    float segmentEnd) override;
    bool CollideSphere(const float* centre, float radius) override;
    bool GetHitTriangleIndices(int& first, int& second) override;
    bool GetHitTriangles(float* first, float* second, bool modelSpace) override;
    bool GetHitPoint(float* point, bool modelSpace) override;

    const BoxTreeInnerNode& GetRoot() const { return m_root; }
    int GetTriangleCount() const { return int(m_triangles.size()); }
    bool IsFinalized() const { return m_finalized; }
    const float* GetTransform() const { return m_transform; }

private:
    void CurrentInverse(float out[16]) const;
    // Plain pointer arithmetic, valid only for an element of m_triangles: the address of the
    // fourth element gives 3.
    int IndexOf(const BoxedTriangle* t) const { return int(t - m_triangles.data()); }

    // IndexOf and the tree rely on the addresses of these elements, so the vector must not
    // reallocate while nodes point into it.
    std::vector<BoxedTriangle> m_triangles;
    BoxTreeInnerNode m_root;
    float m_transform[16];
    float m_inverse[16];
    Triangle m_hit1;
    Triangle m_hit2;
    int m_hitIndex1 = 0;
    int m_hitIndex2 = 0;
    matVector3 m_hitPoint{0.0f, 0.0f, 0.0f};
    int m_lastQuery = -1;
    bool m_finalized = false;
    bool m_static;
};

}  // namespace Morvane
