// A frame alike in x and y on which the eigen-solver returns two of its
// pairs of equal eigenvalues as complex pairs whose imaginary parts are
// rounding: three storeys, each a square slab on four square columns
// (Ix = Iy) at the corners of a square, with the same beams along both
// sides, the whole plan turned by an angle that is no multiple of a quarter
// turn. The matrices are those the programs formed for it, bit for bit:
// AM = MTT^-1 KC (the inverse from the outside program), the floor masses
// (the diagonal of MTT) and the condensed stiffness KC, each 9 x 9 column
// by column in the floors-first order.
#pragma once

namespace kelmo::test::turned_frame {

inline constexpr int kOrder = 9;

inline constexpr double kAM[] = {
    0x1.afb604b119763p+9, -0x1.4963789c5d4p-46, 0x1.abd7acddaa101p-41,
    -0x1.039567596768p+10, 0x1.789dd4fe382f1p-46, -0x1.f8e427876864cp-41,
    0x1.e5179eb659cf1p+8, -0x1.b83331f3222a8p-47, 0x1.dbbeaf6c38674p-42,
    0x1.b48cb3caba5a2p-49, 0x1.afb604b119767p+9, 0x1.1d3a733e71601p-44,
    -0x1.7606ca2d5c7cap-47, -0x1.039567596768p+10, -0x1.8cc979996d587p-45,
    0x1.c89fce72894b2p-47, 0x1.e5179eb659cefp+8, -0x1.0b9b42acdfba1p-45,
    0x1.d87c602e6f44dp-38, 0x1.49fd77ffec301p-42, 0x1.d09733ff9ad2ep+9,
    -0x1.117d5d76769fcp-37, -0x1.e81d695622eaap-43, -0x1.13fb2a82da94bp+10,
    0x1.d4b96b895082bp-39, -0x1.0ce8d8b8d9893p-42, 0x1.0389c74f4464ap+9,
    -0x1.292398e8e261fp+10, 0x1.63e40633c17edp-46, -0x1.269c5f74b51adp-40,
    0x1.2111e4005a416p+11, -0x1.65df756533592p-46, 0x1.1da56abd36082p-39,
    -0x1.3b5d9a11a5a62p+11, 0x1.20dbb7b4c0aa5p-47, -0x1.3dc85f2d49acfp-39,
    -0x1.2169b72ca1aep-46, -0x1.292398e8e261bp+10, -0x1.4a43addc8346dp-46,
    0x1.50423fe868434p-46, 0x1.2111e4005a416p+11, 0x1.36f3927e8193ap-47,
    -0x1.2ec3cb8dac4b9p-47, -0x1.3b5d9a11a5a62p+11, 0x1.64cf03912a4d7p-46,
    -0x1.3cdd91c5be6e2p-37, -0x1.7e7d10e8a337bp-41, -0x1.3fc4ff2934477p+10,
    0x1.297f06c033fep-36, 0x1.1817bfe188de4p-41, 0x1.33547ac979039p+11,
    -0x1.3d7671a156258p-36, 0x1.1bd9568a3af46p-41, -0x1.51758f27ec743p+11,
    0x1.e70b749705031p+8, -0x1.7141e7f6815acp-48, 0x1.e0627140bef2ap-42,
    -0x1.149d8d1aae11fp+11, 0x1.95003b56692d9p-49, -0x1.14f0ee78ab678p-39,
    0x1.5394b0807841dp+13, 0x1.2c534fd2e4e21p-49, 0x1.4e82135817a8ap-37,
    0x1.213fc4548141cp-47, 0x1.e70b74970502dp+8, -0x1.2c3d86c87757ap-46,
    -0x1.1ce941a16b358p-48, -0x1.149d8d1aae11fp+11, 0x1.36f3927e8193ap-46,
    -0x1.63e742d0d211ap-48, 0x1.5394b0807841dp+13, 0x1.64cf03912a4d7p-43,
    0x1.b2fca9d15a3f5p-39, -0x1.2bfdb2e8a82bbp-43, 0x1.0611bf9a47137p+9,
    -0x1.16746deab1fc6p-36, 0x1.891cd76973bebp-42, -0x1.2616bcd00f8b3p+11,
    0x1.50230ee70feb8p-34, 0x0p+0, 0x1.6b5eefc37c89ep+13,
};

inline constexpr double kMTT[] = {
    0x1.111329495fea4p+2, 0x1.111329495fea4p+2, 0x1.10d91bd4895dcp+5,
    0x1.3895079b31a08p+2, 0x1.3895079b31a08p+2, 0x1.3c23ae6db656ep+5,
    0x1.122c891aefaeap+2, 0x1.122c891aefaeap+2, 0x1.13824ef410d22p+5,
};

inline constexpr double kKC[] = {
    0x1.cc816b2318b34p+11, -0x1.5f5bbb200a23fp-44, 0x1.c8p-36,
    -0x1.3cf533a090ab4p+12, 0x1.cbdb9aa36dd55p-44, -0x1.37cp-35,
    0x1.03c3d5dd90fc6p+11, -0x1.d7736004876dap-45, 0x1p-36,
    0x1.d1aab89431406p-47, 0x1.cc816b2318b38p+11, 0x1.3p-39,
    -0x1.c8b20377e3442p-45, -0x1.3cf533a090ab4p+12, -0x1.eap-40,
    0x1.e90a7afba3dcfp-45, 0x1.03c3d5dd90fc5p+11, -0x1.2p-40,
    0x1.f8p-36, 0x1.6p-40, 0x1.ef2aa9ec51288p+14,
    -0x1.4dfp-35, -0x1.2ap-40, -0x1.54d07fdb531bap+15,
    0x1.f6p-37, -0x1.2p-40, 0x1.17511d1cc7d28p+14,
    -0x1.3cf533a090ab4p+12, 0x1.7ba0cdef2d8afp-44, -0x1.3ap-35,
    0x1.60f615e0dd4efp+13, -0x1.b4f8acc4ba5d8p-44, 0x1.60cp-34,
    -0x1.51c10be3a48cep+13, 0x1.355d6b17035ap-45, -0x1.56p-34,
    -0x1.34b765dc12a5p-44, -0x1.3cf533a090abp+12, -0x1.6p-41,
    0x1.9a947e701a623p-44, 0x1.60f615e0dd4eep+13, 0x1.8p-42,
    -0x1.44423bab420b5p-45, -0x1.51c10be3a48cep+13, 0x1.8p-41,
    -0x1.52p-35, -0x1.98p-39, -0x1.54d07fdb531b8p+15,
    0x1.6b4p-34, 0x1.56p-39, 0x1.7b871d849c3f8p+16,
    -0x1.54p-34, 0x1.3p-39, -0x1.6b2d0e8e211dcp+16,
    0x1.03c3d5dd90fc8p+11, -0x1.89e2ebcf7b886p-46, 0x1p-36,
    -0x1.51c10be3a48cfp+13, 0x1.ee840d7c60c1p-47, -0x1.56p-34,
    0x1.6bb0385624494p+15, 0x1.41a56a99a095fp-47, 0x1.68p-32,
    0x1.348aa6bfce1c9p-45, 0x1.03c3d5dd90fc6p+11, -0x1.4p-41,
    -0x1.5be2243706dep-46, -0x1.51c10be3a48cep+13, 0x1.8p-41,
    -0x1.7d2b6fdf32313p-46, 0x1.6bb0385624494p+15, 0x1.8p-38,
    0x1.dp-37, -0x1.4p-41, 0x1.17511d1cc7d26p+14,
    -0x1.54p-34, 0x1.ep-40, -0x1.6b2d0e8e211dbp+16,
    0x1.68p-32, 0x0p+0, 0x1.870ff1d61b778p+18,
};

}  // namespace kelmo::test::turned_frame
