#pragma once

// The field at the stator's wires when they carry an insulating coating.
namespace model {

// The largest field (V/m) in the air just outside the coating of a wire of radius a (m) with a
// coating `t` thick (m) of relative permittivity `permittivity`, in the plane grid of
// model::wire_surface_field (pitch s, distance d from the film, V between them). The coating
// carries no free charge: across its outer surface the potential and ε·∂φ/∂n are continuous,
// and inside it φ is the annulus's harmonic series held at V on the conductor. With t = 0 it is
// the bare wire's surface field. Throws model::Error unless 0 < a, 0 ≤ t, permittivity ≥ 1,
// 2(a + t) < s and a + t < d.
[[nodiscard]] double coated_wire_surface_field(double V, double a, double t, double permittivity,
                                               double s, double d);

} // namespace model
