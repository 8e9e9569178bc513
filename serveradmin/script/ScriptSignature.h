#pragma once

// The result and parameter types of a C++ callable, as the binding layer
// reads them: Args are what the script passes, with the object first for
// a member function; Bound leaves the object out, for a member function
// bound to one object and for a lambda's call operator.

template <typename... A> struct ScriptTypeList {
};

template <typename F> struct ScriptSignature;

template <typename R, typename... A> struct ScriptSignature<R (*)(A...)> {
    using Result = R;
    using Args = ScriptTypeList<A...>;
};

template <typename R, typename... A>
struct ScriptSignature<R (*)(A...) noexcept> : ScriptSignature<R (*)(A...)> {
};

template <typename R, typename C, typename... A> struct ScriptSignature<R (C::*)(A...)> {
    using Result = R;
    using Class = C;
    using Args = ScriptTypeList<C&, A...>;
    using Bound = ScriptTypeList<A...>;
};

template <typename R, typename C, typename... A> struct ScriptSignature<R (C::*)(A...) const> {
    using Result = R;
    using Class = const C;
    using Args = ScriptTypeList<const C&, A...>;
    using Bound = ScriptTypeList<A...>;
};

template <typename R, typename C, typename... A>
struct ScriptSignature<R (C::*)(A...) noexcept> : ScriptSignature<R (C::*)(A...)> {
};

template <typename R, typename C, typename... A>
struct ScriptSignature<R (C::*)(A...) const noexcept> : ScriptSignature<R (C::*)(A...) const> {
};
