struct DirLight {  };
DirLight rL;