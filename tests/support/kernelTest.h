// GoogleTest fixture: a fresh in-memory kernel per test, and after every
// test the check that each block was freed exactly once and each handle the
// filter opened was closed.
#ifndef PNM_KERNEL_TEST_H
#define PNM_KERNEL_TEST_H

#include <gtest/gtest.h>

#include <string>

#include "abi/resultText.h"
#include "tests/testkernel/testKernel.h"

namespace tk {

// A GoogleTest fixture (Base: ::testing::Test or TestWithParam<T>) with a
// fresh test kernel whose ledger must be clean after each test.
template <typename Base>
class WithTestKernel : public Base {
protected:
    void TearDown() override { EXPECT_EQ(scope_.kernel.problems(), ""); }
    TestKernel& kernel() { return scope_.kernel; }

private:
    Scope scope_;
};

using KernelTest = WithTestKernel<::testing::Test>;
template <typename T>
using KernelTestWithParam = WithTestKernel<::testing::TestWithParam<T>>;

// The name of a result code, for have/want messages.
inline std::string resultName(int32_t code) {
    const char* name = fltResultName(code);
    return name ? name : std::to_string(code);
}

} // namespace tk

#endif // PNM_KERNEL_TEST_H
